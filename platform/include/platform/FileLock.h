#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

// Files that several processes change in turn: a lock they all take by naming
// the same file, and a replacement that readers see whole or not at all.
// Paths are NUL-terminated UTF-16; '/' and '\' both separate directories.
namespace platform {

// An exclusive lock on a file, held by this process until released.
struct FileLock;

enum class LockAttempt {
  Held,   // the lock is this process's
  Busy,   // another holder has it
  Failed, // the file cannot be opened or locked
};

// Opens `path`, creating it when missing, and tries once, without waiting,
// to take its exclusive lock; the caller decides how long to go on trying.
// The lock when `attempt` is Held, else null, with `reason` set to the
// system's words when Failed. A link at `path` is refused, never followed
// (nor is a file made where it leads): it gives kLinkInPlace; so is a file
// with more names than `path` (a hard link: the lock file is written, and
// another name may be a user's file), which gives kOtherNamesInPlace. The
// lock is taken on the file that `path` names once it is held: one removed
// or replaced meanwhile is let go and the one there now tried. The lock ends
// with the process, so a crashed holder leaves none behind.
//
// Every build of this library and the Windows build under wine see the same
// lock: on Linux the whole file's flock (earlier builds) and a record lock on
// the first byte (the lock wine takes for the Windows build's).
//
// The file counts the times its lock was taken: `turn` is the count with
// this taking when Held, and the present holder's when Busy, so that a
// waiter can tell a holder that keeps the lock from holders that take turns.
FileLock *tryLockFileWide(const char16_t *path, LockAttempt &attempt, std::string &reason,
                          uint64_t &turn);

// Why a lock was refused where a link stands in its place.
inline constexpr const char *kLinkInPlace = "a link stands in its place";
// Why a lock was refused where a file with other names stands in its place.
inline constexpr const char *kOtherNamesInPlace =
    "a file with other names (a hard link) stands in its place";

// Whether the file `lock` is held on is still the one its path names: false
// once it was removed or another file was put in its place, so that another
// process may hold that one's lock.
bool lockStillInPlace(const FileLock *lock);

// Gives the lock up and closes the file; the file itself stays.
void unlockFile(FileLock *lock);

// What a file that exists, but holds no bytes of its own, is refused with: a
// folder, a FIFO, a device.
inline constexpr const char *kNotRegularFile = "Not a regular file";

// A file as its symbolic links lead to it.
struct FollowedFile {
  std::u16string path;     // the path given when it is no link, else where its links lead
  std::string shown;       // the same in UTF-8, as a message names it
  bool notRegular = false; // it exists and is no regular file (kNotRegularFile)
};

// Follows `path`'s symbolic links to the file they lead to, which need not
// exist; a path that is no link (or names nothing) stays as it is. Processes
// that reach one file through links in different folders agree on its path,
// so what they keep beside it (a lock, a new version) is one for all. False,
// with `reason` set, when the links cannot be followed (a loop).
bool followLinksWide(const char16_t *path, FollowedFile &file, std::string &reason);

// Whether followLinksWide opens the file it reaches (Windows asks an open
// file where it is): a file that is open cannot be replaced there, so those
// who wait for its holder look at the lock alone.
bool followingLinksOpensFiles();

// Opens `path`, through any links, for binary reading when it is a regular
// file; never waits, as reading a FIFO would, for a writer that may not come.
// Null when it cannot be, with `missing` true where there is no such file and
// `reason` set to the system's words or, for a folder, a FIFO or a device, to
// kNotRegularFile.
std::FILE *openRegularFileWide(const char16_t *path, bool &missing, std::string &reason);

// A new version of a file, written beside it, that takes its place whole.
struct FileReplacement;

// Where a new version went when its usual place was taken. The names are
// those of entries of the file's own folder.
struct ReplacementDetour {
  std::string usual;   // the usual name, the file's with ".new" after it
  std::string what;    // what stands there, e.g. "a folder that is not empty"
  std::string used;    // the name the new version has instead
  std::string removed; // what stood at `used` and was removed, e.g. "a file"
};

// How many names after the usual one a new version may take.
inline constexpr int kReplacementDetours = 9;

// Starts the new version of `target`, which need not exist. Where `target` is
// a symbolic link, the new version is for the file the link leads to, so the
// link stays; it is made beside that file with that file's permissions. Null,
// with `reason` set to the system's words, when the file may not be written
// (read-only, not the user's to write, anything but a regular file: a folder
// or a FIFO gives "Not a regular file") or the new version cannot be made.
//
// The new version is made under the file's name with ".new" after it, never
// through what is already there. What a run cut short left in that place is
// removed as the name it is: a file, a link (never what it leads to) or an
// empty folder. Anything else there (a folder with something in it, a FIFO, a
// device, a link this system cannot remove as itself) is left as it is, and
// the new version takes the first of the names with ".1" to ".9" after that
// is free or so freed; `detour` then says where it went and what it removed
// there (else it is empty).
FileReplacement *beginReplacementWide(const char16_t *target, std::string &reason,
                                      ReplacementDetour &detour);

// Appends to the new version; false when it could not be written (the reason
// comes with the commit).
bool writeReplacement(FileReplacement *replacement, const void *bytes, size_t length);

// How a commit ended.
enum class Commit {
  Done,          // the new version is in the file's place
  Failed,        // the file is as it was
  LockTakenAway, // the lock the commit was to be made under is no longer in place
};

// Writes the new version through to the disk and puts it in the file's place
// in one step: a reader opening the file meanwhile finds the old one or the
// new one, never a part of either. The new version keeps what protects the
// old one (its permissions or access list, its attributes). Where `heldLock`
// is given, that is done only while it is still in place (lockStillInPlace),
// checked as late as can be. Ends the replacement either way; the file as it
// was and `reason` set unless Done. Once Done, `reason` names what may keep
// the new version from surviving a power loss (the folder could not be
// written through to the disk), else is empty.
Commit commitReplacement(FileReplacement *replacement, std::string &reason,
                         const FileLock *heldLock);

// Ends a replacement without using it: the new version goes, the file stays.
void abandonReplacement(FileReplacement *replacement);

} // namespace platform

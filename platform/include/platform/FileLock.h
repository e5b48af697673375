#pragma once

// Files that several processes change in turn: a lock they all take by naming
// the same file, and a replacement that readers see whole or not at all.
// Paths are NUL-terminated UTF-16; '/' and '\' both separate directories.
namespace platform {

// An exclusive lock on a file, held by this process until released.
struct FileLock;

// Opens `path`, creating it when missing, and waits until this process holds
// its exclusive lock. Null when the file cannot be opened or locked. The
// lock ends with the process, so a crashed holder leaves none behind.
FileLock *lockFileWide(const char16_t *path);

// Gives the lock up and closes the file; the file itself stays.
void unlockFile(FileLock *lock);

// Writes the file `replacement` through to the disk, then puts it in the
// place of `target` in one step: a reader opening `target` meanwhile finds
// the old file or the new one, never a part of either. `target` need not
// exist. False, with `replacement` left where it is, when it cannot be done.
bool replaceFileWide(const char16_t *replacement, const char16_t *target);

} // namespace platform

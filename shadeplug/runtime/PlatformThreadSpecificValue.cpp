/*
 * Wraps one thread-local slot of the system, through the Tls functions on Windows and pthread keys
 * elsewhere. The constructor reserves the slot and records in m_Valid whether that worked. Without
 * a slot, reads give 0 and writes end in a failed assertion, after which the caller goes on.
 */
#include "runtime/PlatformThreadSpecificValue.h"

#include "runtime/LogAssert.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#endif

namespace mirel {

namespace {
const char *const kUnit = "runtime\\threads\\Winapi/PlatformThreadSpecificValue";
}

#ifdef _WIN32

PlatformThreadSpecificValue::PlatformThreadSpecificValue() {
  m_TLSKey = TlsAlloc();
  m_Valid = m_TLSKey != TLS_OUT_OF_INDEXES;
  MIREL_ASSERT_TEXT(m_Valid, "m_TLSKey != TLS_OUT_OF_INDEXES", kUnit);
}

PlatformThreadSpecificValue::~PlatformThreadSpecificValue() {
  if (m_Valid)
    TlsFree(m_TLSKey);
}

intptr_t PlatformThreadSpecificValue::getValue() const {
  if (!m_Valid)
    return 0;
  void *result = TlsGetValue(m_TLSKey);
  // A null result may be a stored 0 or a failure. TlsGetValue clears the last error on success, so
  // a non-zero code marks the failure.
  MIREL_ASSERT_TEXT(!(result == nullptr && GetLastError() != 0L),
                    "!(result == 0 && GetLastError () != 0L)", kUnit);
  return reinterpret_cast<intptr_t>(result);
}

void PlatformThreadSpecificValue::setValue(intptr_t value) {
  bool ok = m_Valid && TlsSetValue(m_TLSKey, reinterpret_cast<void *>(value));
  MIREL_ASSERT_TEXT(ok, "ok", kUnit);
}

#else

PlatformThreadSpecificValue::PlatformThreadSpecificValue() {
  pthread_key_t key;
  // No destructor is registered: the values are plain integers, so nothing needs freeing when a
  // thread ends.
  m_Valid = pthread_key_create(&key, nullptr) == 0;
  // 0 can be a real key, so m_Valid, not the key, tells whether there is a slot.
  m_TLSKey = m_Valid ? static_cast<unsigned long>(key) : 0;
  MIREL_ASSERT_TEXT(m_Valid, "m_TLSKey != TLS_OUT_OF_INDEXES", kUnit);
}

PlatformThreadSpecificValue::~PlatformThreadSpecificValue() {
  if (m_Valid)
    pthread_key_delete(static_cast<pthread_key_t>(m_TLSKey));
}

intptr_t PlatformThreadSpecificValue::getValue() const {
  if (!m_Valid)
    return 0;
  return reinterpret_cast<intptr_t>(pthread_getspecific(static_cast<pthread_key_t>(m_TLSKey)));
}

void PlatformThreadSpecificValue::setValue(intptr_t value) {
  bool ok = m_Valid && pthread_setspecific(static_cast<pthread_key_t>(m_TLSKey),
                                           reinterpret_cast<void *>(value)) == 0;
  MIREL_ASSERT_TEXT(ok, "ok", kUnit);
}

#endif

} // namespace mirel

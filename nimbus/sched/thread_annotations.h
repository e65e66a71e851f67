// Lock annotations clang's -Wthread-safety checks; empty on compilers without them.
#pragma once

#if defined(__clang__) && __has_attribute(capability)
#define NIMBUS_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define NIMBUS_THREAD_ANNOTATION(x)
#endif

// A type that is a lock.
#define NIMBUS_CAPABILITY(name) NIMBUS_THREAD_ANNOTATION(capability(name))
// A type whose objects hold a lock for their lifetime.
#define NIMBUS_SCOPED_CAPABILITY NIMBUS_THREAD_ANNOTATION(scoped_lockable)
// The member is read and written only with the lock held.
#define NIMBUS_GUARDED_BY(lock) NIMBUS_THREAD_ANNOTATION(guarded_by(lock))
// The caller holds the lock.
#define NIMBUS_REQUIRES(...) NIMBUS_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define NIMBUS_ACQUIRE(...) NIMBUS_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define NIMBUS_RELEASE(...) NIMBUS_THREAD_ANNOTATION(release_capability(__VA_ARGS__))

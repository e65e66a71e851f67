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
// What the pointer member points to is touched only with the lock held.
#define NIMBUS_PT_GUARDED_BY(lock) NIMBUS_THREAD_ANNOTATION(pt_guarded_by(lock))
// The caller holds the lock.
#define NIMBUS_REQUIRES(...) NIMBUS_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
// The caller does not hold the lock (the function takes it).
#define NIMBUS_EXCLUDES(...) NIMBUS_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define NIMBUS_ACQUIRE(...) NIMBUS_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define NIMBUS_RELEASE(...) NIMBUS_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define NIMBUS_TRY_ACQUIRE(...) NIMBUS_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
// The function returns a reference to the lock named.
#define NIMBUS_RETURN_CAPABILITY(lock) NIMBUS_THREAD_ANNOTATION(lock_returned(lock))
// Lock order: this lock is taken before the ones named.
#define NIMBUS_ACQUIRED_BEFORE(...) NIMBUS_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
// For code the analysis cannot follow; say why where it is used.
#define NIMBUS_NO_THREAD_SAFETY_ANALYSIS NIMBUS_THREAD_ANNOTATION(no_thread_safety_analysis)

// Linked into the test binaries of the ThreadSanitizer build only. Qt starts child processes
// (QProcess: espeak-ng, paplay, the tests' own children) with clone(), and the sanitizer's
// runtime of clang 16 fails a check of its own in its clone interceptor ("!thr->slot") and
// aborts. The child only execs, running no instrumented code, so clone goes straight to the C
// library here; this definition takes the place of the runtime's weak one.
#include <dlfcn.h>
#include <sys/types.h>

#include <cstdarg>

extern "C" int clone(int (*function)(void *), void *stack, int flags, void *argument, ...)
{
    va_list rest;
    va_start(rest, argument);
    pid_t *parentTid = va_arg(rest, pid_t *);
    void *tls = va_arg(rest, void *);
    pid_t *childTid = va_arg(rest, pid_t *);
    va_end(rest);
    using Clone = int (*)(int (*)(void *), void *, int, void *, ...);
    static const auto libcClone = reinterpret_cast<Clone>(dlsym(RTLD_NEXT, "clone"));
    return libcClone(function, stack, flags, argument, parentTid, tls, childTid);
}

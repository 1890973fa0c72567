#include "dravolib.h"

#ifdef Q_OS_LINUX
#include <sys/resource.h>
#include <unistd.h>
#elif defined(Q_OS_WIN)
#include <windows.h>
#endif

void LowerThreadPriority()
{
#ifdef Q_OS_LINUX
    // With a build or a video running beside, the work still gets done. Linux gives each
    // thread a niceness of its own.
    setpriority(PRIO_PROCESS, id_t(gettid()), 10);
#elif defined(Q_OS_WIN)
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_LOWEST);
#endif
}

// Stand-in for outside programs in tests.
//   fakeprog hold FILE   opens FILE for reading, prints "HOLDING" and keeps it open until its
//                        standard input reaches end of file.
//   fakeprog touch FILE  opens and closes FILE for reading again and again, as an editor or an
//                        indexer might, until its standard input reaches end of file; prints
//                        "TOUCHING" after the first try, and at the end the number of openings and
//                        of openings refused because the file was in use.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>

#ifdef __linux__
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

void WaitForEndOfInput()
{
    while (std::getchar() != EOF) {
    }
}

// Opens and closes the file; false when that was refused because the file was in use. On Linux
// the opening does not wait for a lease holder: it is refused, and the holder is told.
bool TryOpen(const char *sPath)
{
#ifdef __linux__
    const int fd = ::open(sPath, O_RDONLY | O_NONBLOCK);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
#else
    std::FILE *file = std::fopen(sPath, "rb");
    if (!file)
        return false;
    std::fclose(file);
    return true;
#endif
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc == 3 && std::strcmp(argv[1], "hold") == 0) {
        std::FILE *held = std::fopen(argv[2], "rb");
        if (!held)
            return 2;
        std::puts("HOLDING");
        std::fflush(stdout);
        WaitForEndOfInput();
        std::fclose(held);
        return 0;
    }
    if (argc == 3 && std::strcmp(argv[1], "touch") == 0) {
        std::atomic<bool> bStop{false};
        std::thread stopper([&bStop] {
            WaitForEndOfInput();
            bStop = true;
        });
        long iOpenings = 0;
        long iRefused = 0;
        while (!bStop) {
            if (TryOpen(argv[2]))
                ++iOpenings;
            else
                ++iRefused;
            if (iOpenings + iRefused == 1) {
                std::puts("TOUCHING");
                std::fflush(stdout);
            }
        }
        stopper.join();
        std::printf("%ld %ld\n", iOpenings, iRefused);
        return 0;
    }
    std::fprintf(stderr, "fakeprog: unknown mode\n");
    return 1;
}

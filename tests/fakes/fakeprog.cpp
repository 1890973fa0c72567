// Stand-in for outside programs in tests.
//   fakeprog hold FILE   opens FILE for reading, prints "HOLDING" and keeps it open until its
//                        standard input reaches end of file.
//   fakeprog touch FILE  opens and closes FILE for reading again and again, as an editor or an
//                        indexer might, until its standard input reaches end of file; prints
//                        "TOUCHING" after the first opening and the number of openings at the end.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>

namespace {

void WaitForEndOfInput()
{
    while (std::getchar() != EOF) {
    }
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
        while (!bStop) {
            std::FILE *file = std::fopen(argv[2], "rb");
            if (!file)
                break;
            std::fclose(file);
            if (++iOpenings == 1) {
                std::puts("TOUCHING");
                std::fflush(stdout);
            }
        }
        stopper.join();
        std::printf("%ld\n", iOpenings);
        return bStop ? 0 : 2;
    }
    std::fprintf(stderr, "fakeprog: unknown mode\n");
    return 1;
}

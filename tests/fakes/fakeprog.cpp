// Stand-in for outside programs in tests.
//   fakeprog hold FILE   opens FILE for reading, prints "HOLDING" and keeps it open until its
//                        standard input reaches end of file.
#include <cstdio>
#include <cstring>

int main(int argc, char *argv[])
{
    if (argc == 3 && std::strcmp(argv[1], "hold") == 0) {
        std::FILE *held = std::fopen(argv[2], "rb");
        if (!held)
            return 2;
        std::puts("HOLDING");
        std::fflush(stdout);
        while (std::getchar() != EOF) {
        }
        std::fclose(held);
        return 0;
    }
    std::fprintf(stderr, "fakeprog: unknown mode\n");
    return 1;
}

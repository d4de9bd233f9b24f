// Stands in for the installer under an elevated start: writes the arguments it got after the first
// two, each ended by a NUL byte, to the file named by the first, says who it runs as on its standard
// output (as the installer says its outcome there) and something else on its standard error, then
// exits with the second.
//   driver_elevated_probe OUT_FILE EXIT_CODE [ARGUMENT...]

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
    if (argc < 3) return 99;
    std::ofstream out(argv[1], std::ios::binary);
    for (int i = 3; i < argc; ++i) out << argv[i] << '\0';
    out.close();
    std::printf("probe ran as uid %u\n", static_cast<unsigned>(::geteuid()));
    std::fprintf(stderr, "probe: this goes to standard error\n");
    return std::atoi(argv[2]);
}

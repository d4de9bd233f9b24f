// Ends with the exit code given as its one argument: the elevated installer's stand-in.
#include <cstdlib>

int main(int argc, char** argv) {
    return argc > 1 ? std::atoi(argv[1]) : 0;
}

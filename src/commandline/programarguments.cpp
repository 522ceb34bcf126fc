/*
 * Decides from the command line whether the program starts or only prints an answer and ends.
 */
#include "commandline/programarguments.h"

#include <cstdio>
#include <cstring>

int ProgramArguments::answer(int argc, char** argv, const char* program, const char* version, const char* usage)
{
    if (argc < 2)
        return -1;
    bool help = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            // Only noted here: printing waits until the whole line is checked, so "--help foo" is
            // refused with 2 and shows no usage.
            help = true;
        } else if (std::strcmp(argv[i], "--version") != 0) {
            std::fprintf(stderr, "%s: unknown argument \"%s\"; nothing started (%s --help)\n", program, argv[i],
                         program);
            return 2;
        }
    }
    if (help)
        std::fputs(usage, stdout);
    else
        std::printf("%s %s\n", program, version);
    return 0;
}

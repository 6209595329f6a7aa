// QVConfigCheck FILE: whether FILE loads as the configuration, exactly as the programs load it.
// Exit status 0 when it does; 1, with the reason on standard output, when it does not; 2 on wrong
// use. The install asks it before it keeps the configuration file that is there.
#include <cstdio>
#include <string>

#include "ConfigXML.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
        return 2;
    }
    std::string why;
    if (CConfigXML::CheckLoads(argv[1], &why)) return 0;
    std::printf("%s\n", why.c_str());
    return 1;
}

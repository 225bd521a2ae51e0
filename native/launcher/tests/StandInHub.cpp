// A stand-in for the hub on the tests' drives. It writes how it was started to "hub-record.txt"
// beside its own executable (written whole, then renamed, so a reader never sees half of it):
// its pid, its session id, its working folder, the number of arguments after argv[0] and those
// arguments, one per line. Then it waits until it is ended.
#include "ProcScan.h"

#include <unistd.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    const std::string self = nativecommon::ExecutablePath(getpid());
    const std::string folder = self.substr(0, self.rfind('/'));
    char cwd[4096] = {};
    if (!getcwd(cwd, sizeof cwd))
        cwd[0] = '\0';
    std::string record = "pid=" + std::to_string(getpid()) + "\nsid=" + std::to_string(getsid(0)) + "\ncwd=" + cwd +
                         "\nargc=" + std::to_string(argc - 1) + "\n";
    for (int i = 1; i < argc; ++i)
        record.append(argv[i]).append("\n");

    const std::string part = folder + "/hub-record.txt.part";
    FILE* file = std::fopen(part.c_str(), "w");
    if (!file)
        return 1;
    const bool written = std::fwrite(record.data(), 1, record.size(), file) == record.size();
    if (std::fclose(file) != 0 || !written || std::rename(part.c_str(), (folder + "/hub-record.txt").c_str()) != 0)
        return 1;
    for (;;)
        pause();
}

// SPDX-License-Identifier: GPL-3.0-or-later
#include "ctl/ChildProgram.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Starts programs with posix_spawn, finds them on disk and turns their wait statuses into exit
// codes. startChild prepares the whole environment, the arguments, the three standard streams and
// the signal settings before the spawn, and hands back a pid that its caller has to reap.
// findProgram supplies a path for such a launch, and exitCodeOf reads the status once the child
// has been reaped.
extern char **environ;

namespace ctl {

namespace {

bool isProgram(const std::string &path)
{
    // stat follows symbolic links, so a link to a program counts. The regular-file test turns away
    // folders, which often pass the execute check too.
    struct stat info{};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

} // namespace

std::optional<pid_t> startChild(const ChildLaunch &launch, std::string *error)
{
    std::map<std::string, std::string> variables;
    for (char **entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        const auto equals = text.find('=');
        if (equals != std::string::npos)
            variables[text.substr(0, equals)] = text.substr(equals + 1);
    }
    // Applied after our own variables, so a value from the launch replaces an inherited one, and
    // the map keeps each name single.
    for (const auto &[name, value] : launch.environment)
        variables[name] = value;
    std::vector<std::string> environmentText;
    for (const auto &[name, value] : variables)
        environmentText.push_back(name + "=" + value);
    std::vector<char *> envp;
    // The pointers lead into the strings themselves, so environmentText must be complete before
    // this loop and stay unchanged until the spawn; argumentText below follows the same rule.
    for (std::string &text : environmentText)
        envp.push_back(text.data());
    envp.push_back(nullptr);

    std::vector<std::string> argumentText{launch.program};
    argumentText.insert(argumentText.end(), launch.arguments.begin(), launch.arguments.end());
    std::vector<char *> argv;
    for (std::string &text : argumentText)
        argv.push_back(text.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const int targets[3] = {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO};
    const int sources[3] = {launch.inputFd, launch.outputFd, launch.errorFd};
    // dup2 onto a different number yields a descriptor without close-on-exec, so pipe ends opened
    // with O_CLOEXEC reach the child as its standard streams and not under their old numbers as
    // well.
    for (int i = 0; i < 3; ++i) {
        if (sources[i] >= 0)
            posix_spawn_file_actions_adddup2(&actions, sources[i], targets[i]);
        else
            posix_spawn_file_actions_addopen(&actions, targets[i], "/dev/null", i == 0 ? O_RDONLY : O_WRONLY, 0);
    }
    if (!launch.workingDirectory.empty())
        posix_spawn_file_actions_addchdir_np(&actions, launch.workingDirectory.c_str());

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t all;
    sigfillset(&all);
    sigset_t none;
    sigemptyset(&none);
    // Ignored signals and the blocked mask would otherwise pass through exec, and a child that
    // inherited them could miss a SIGTERM.
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);

    pid_t pid = -1;
    const int result = ::posix_spawn(&pid, launch.program.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // posix_spawn returns the error number itself, so errno is not consulted.
    if (result != 0) {
        if (error)
            *error = launch.program + ": " + std::strerror(result);
        return std::nullopt;
    }
    return pid;
}

std::string findProgram(const std::string &name, const std::string &overridePath)
{
    if (!overridePath.empty())
        return overridePath;
    std::error_code ignored;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ignored);
    if (!self.empty()) {
        const std::string candidate = (self.parent_path() / name).string();
        if (isProgram(candidate))
            return candidate;
    }
    const char *path = std::getenv("PATH");
    std::istringstream folders(path ? path : "");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        if (folder.empty() || folder[0] != '/')
            continue;
        const std::string candidate = folder + "/" + name;
        if (isProgram(candidate))
            return candidate;
    }
    return {};
}

int exitCodeOf(int status)
{
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    // A child ended by SIGKILL, signal 9, gives 137.
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return 255;
}

} // namespace ctl

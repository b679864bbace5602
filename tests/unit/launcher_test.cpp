#include "launcher.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace launcher {
namespace {

// A scripted stand-in for the eight Windows functions. Each behaves as
// Windows documents it for the inputs the launcher gives, records what it was
// asked, and can be told to fail.
class FakeOs {
public:
    struct StartupInfo {
        uint32_t cb;
        uint32_t other_fields[25];
    };
    struct ProcessInformation {
        void* hProcess;
        void* hThread;
    };
    struct ProcessStart {
        std::u16string application;
        std::u16string command_line;
        const void* process_security;
        const void* thread_security;
        bool inherit_handles;
        uint32_t flags;
        const void* environment;
        // Empty when none is given: the child would take the launcher's own.
        std::u16string directory;
        StartupInfo startup;
    };
    struct Box {
        const void* owner;
        std::u16string text;
        std::u16string caption;
        uint32_t style;
    };

    // The script.
    std::u16string system_directory = u"C:\\windows\\system32";
    bool system_directory_fails = false;
    std::u16string module_path = u"C:\\Users\\Ani Wijaya\\Downloads\\VimraSardenioSetup.exe";
    bool module_path_fails = false;
    bool set_environment_fails = false;
    std::u16string command_line = u"\"C:\\Users\\Ani Wijaya\\Downloads\\VimraSardenioSetup.exe\"";
    bool create_process_fails = false;

    // What happened.
    std::vector<std::string> calls;
    std::map<std::u16string, std::u16string> environment;
    std::vector<ProcessStart> starts;
    std::vector<void*> closed_handles;
    std::vector<Box> boxes;
    std::vector<uint32_t> exit_statuses;

    static inline void* const kProcessHandle = reinterpret_cast<void*>(0x1111);
    static inline void* const kThreadHandle = reinterpret_cast<void*>(0x2222);

    uint32_t GetSystemDirectoryW(char16_t* buffer, uint32_t size) {
        Record("GetSystemDirectoryW");
        if (system_directory_fails) {
            return 0;
        }
        // Too small a buffer gets nothing and the size needed, NUL included.
        if (system_directory.size() >= size) {
            return static_cast<uint32_t>(system_directory.size() + 1);
        }
        system_directory.copy(buffer, system_directory.size());
        buffer[system_directory.size()] = 0;
        return static_cast<uint32_t>(system_directory.size());
    }

    uint32_t GetModuleFileNameW(const void* module, char16_t* buffer, uint32_t size) {
        Record("GetModuleFileNameW");
        EXPECT_EQ(nullptr, module);
        if (module_path_fails) {
            return 0;
        }
        // A path that does not fit is cut short, NUL-terminated, and reported as `size`.
        if (module_path.size() >= size) {
            module_path.copy(buffer, size - 1);
            buffer[size - 1] = 0;
            return size;
        }
        module_path.copy(buffer, module_path.size());
        buffer[module_path.size()] = 0;
        return static_cast<uint32_t>(module_path.size());
    }

    int SetEnvironmentVariableW(const char16_t* name, const char16_t* value) {
        Record("SetEnvironmentVariableW");
        if (set_environment_fails) {
            return 0;
        }
        environment[name] = value;
        return 1;
    }

    const char16_t* GetCommandLineW() {
        Record("GetCommandLineW");
        return command_line.c_str();
    }

    int CreateProcessW(const char16_t* application, char16_t* line, void* process_security, void* thread_security,
                       bool inherit_handles, uint32_t flags, void* environment_block, const char16_t* directory,
                       StartupInfo* startup, ProcessInformation* process) {
        Record("CreateProcessW");
        if (create_process_fails) {
            return 0;
        }
        starts.push_back({application, line, process_security, thread_security, inherit_handles, flags,
                          environment_block, directory == nullptr ? u"" : directory, *startup});
        process->hProcess = kProcessHandle;
        process->hThread = kThreadHandle;
        return 1;
    }

    int CloseHandle(void* handle) {
        Record("CloseHandle");
        closed_handles.push_back(handle);
        return 1;
    }

    void ExitProcess(uint32_t status) {
        Record("ExitProcess");
        exit_statuses.push_back(status);
    }

    int MessageBoxW(void* owner, const char16_t* text, const char16_t* caption, uint32_t style) {
        Record("MessageBoxW");
        boxes.push_back({owner, text, caption, style});
        return 1;  // OK
    }

private:
    void Record(const char* function) {
        EXPECT_TRUE(exit_statuses.empty()) << function << " called after ExitProcess";
        calls.emplace_back(function);
    }
};

constexpr char16_t kInstall[] = u"-NoLogo -EncodedCommand aQBuAHMAdABhAGwAbAA=";
constexpr char16_t kUninstall[] = u"-NoLogo -EncodedCommand dQBuAGkAbgBzAHQAYQBsAGwA";
constexpr char16_t kHostPath[] = u"C:\\windows\\system32\\WindowsPowerShell\\v1.0\\powershell.exe";

// Runs the launcher once against `os` with fresh, zero-filled storage.
void RunLauncherOnce(FakeOs& os, const char16_t* install = kInstall) {
    auto storage = std::make_unique<LauncherStorage<FakeOs>>();
    RunLauncher(os, *storage, {install, kUninstall});
}

std::string Narrow(const std::u16string& text) {
    return std::string(text.begin(), text.end());
}

TEST(LauncherTest, StartsTheHiddenScriptHostAndExitsWithoutWaiting) {
    FakeOs os;
    RunLauncherOnce(os);

    const std::vector<std::string> kExpectedCalls = {
        "GetSystemDirectoryW", "GetModuleFileNameW", "SetEnvironmentVariableW", "GetCommandLineW",
        "CreateProcessW",      "CloseHandle",        "CloseHandle",             "ExitProcess"};
    EXPECT_EQ(kExpectedCalls, os.calls);
    ASSERT_EQ(1u, os.starts.size());
    const FakeOs::ProcessStart& start = os.starts[0];
    EXPECT_EQ(kHostPath, start.application);
    EXPECT_EQ(u"\"" + std::u16string(kHostPath) + u"\" " + kInstall, start.command_line);
    EXPECT_EQ(nullptr, start.process_security);
    EXPECT_EQ(nullptr, start.thread_security);
    EXPECT_FALSE(start.inherit_handles);
    EXPECT_EQ(0x08000000u, start.flags);
    EXPECT_EQ(nullptr, start.environment);
    EXPECT_EQ(u"C:\\windows\\system32", start.directory);
    EXPECT_EQ(sizeof(FakeOs::StartupInfo), start.startup.cb);
    for (uint32_t field : start.startup.other_fields) {
        EXPECT_EQ(0u, field);
    }
    EXPECT_EQ((std::vector<void*>{FakeOs::kThreadHandle, FakeOs::kProcessHandle}), os.closed_handles);
    EXPECT_TRUE(os.boxes.empty());
    EXPECT_EQ(std::vector<uint32_t>{0}, os.exit_statuses);
}

TEST(LauncherTest, HandsItsOwnPathToTheChildWhateverTheFileIsCalled) {
    for (const char16_t* path : {u"C:\\Users\\Ani Wijaya\\Downloads\\VimraTobulSetup (1).exe",
                                 u"C:\\Users\\Ani\\AppData\\Local\\Tirvanta\\VimraTobul\\Uninstall.exe"}) {
        FakeOs os;
        os.module_path = path;
        RunLauncherOnce(os);
        EXPECT_EQ((std::map<std::u16string, std::u16string>{{u"TIRVANTA_VIMRA_SETUP_PATH", path}}), os.environment)
            << Narrow(path);
    }
}

TEST(LauncherTest, PicksTheArgumentStringByMode) {
    const struct {
        const char16_t* command_line;
        const char16_t* arguments;
    } kCases[] = {
        {u"\"C:\\Users\\Ani\\Downloads\\VimraSardenioSetup.exe\"", kInstall},
        {u"\"C:\\Users\\Ani\\AppData\\Local\\Tirvanta\\VimraSardenio\\Uninstall.exe\" --uninstall", kUninstall},
        {u"\"C:\\Users\\Ani\\AppData\\Local\\Tirvanta\\VimraSardenio\\Uninstall.exe\"", kInstall},
    };
    for (const auto& data : kCases) {
        FakeOs os;
        os.command_line = data.command_line;
        RunLauncherOnce(os);
        ASSERT_EQ(1u, os.starts.size()) << Narrow(data.command_line);
        EXPECT_EQ(u"\"" + std::u16string(kHostPath) + u"\" " + data.arguments, os.starts[0].command_line)
            << Narrow(data.command_line);
    }
}

TEST(LauncherTest, AcceptsTheLongestPathsThatFit) {
    FakeOs os;
    os.system_directory = u"C:\\" + std::u16string(kMaxSystemDirectoryUnits - 3, u'd');
    os.module_path = u"\\\\?\\C:\\" + std::u16string(kModulePathCapacity - 1 - 7, u'm');
    RunLauncherOnce(os);

    ASSERT_EQ(984u, os.system_directory.size());
    ASSERT_EQ(32767u, os.module_path.size());
    ASSERT_EQ(1u, os.starts.size());
    EXPECT_EQ(1022u, os.starts[0].application.size());
    EXPECT_EQ(os.system_directory + kHostSuffix, os.starts[0].application);
    EXPECT_EQ(os.system_directory, os.starts[0].directory);
    EXPECT_EQ(os.module_path, os.environment[u"TIRVANTA_VIMRA_SETUP_PATH"]);
    EXPECT_EQ(std::vector<uint32_t>{0}, os.exit_statuses);
}

TEST(LauncherTest, TakesAnArgumentStringThatFillsTheCommandLineExactly) {
    FakeOs os;
    const size_t room = kCommandLineCapacity - 1 - (sizeof(kHostPath) / sizeof(char16_t) - 1 + 3);
    const std::u16string arguments(room, u'A');
    RunLauncherOnce(os, arguments.c_str());
    ASSERT_EQ(1u, os.starts.size());
    EXPECT_EQ(kCommandLineCapacity - 1, os.starts[0].command_line.size());
}

struct FailureCase {
    const char* cause;
    void (*arrange)(FakeOs&, std::u16string& install);
    bool variable_set;  // whether the failure comes after the variable is set
};

TEST(LauncherTest, EveryFailureShowsTheOneBoxAndExitsWithOne) {
    const FailureCase kCases[] = {
        {"no system directory", [](FakeOs& os, std::u16string&) { os.system_directory_fails = true; }, false},
        {"system directory of 985 units",
         [](FakeOs& os, std::u16string&) { os.system_directory = u"C:\\" + std::u16string(982, u'd'); }, false},
        {"system directory too long for its buffer",
         [](FakeOs& os, std::u16string&) { os.system_directory = std::u16string(2000, u'd'); }, false},
        {"no module path", [](FakeOs& os, std::u16string&) { os.module_path_fails = true; }, false},
        {"module path cut short",
         [](FakeOs& os, std::u16string&) { os.module_path = u"C:\\" + std::u16string(32765, u'm'); }, false},
        {"variable not set", [](FakeOs& os, std::u16string&) { os.set_environment_fails = true; }, false},
        {"argument string one unit too long",
         [](FakeOs&, std::u16string& install) {
             install.assign(kCommandLineCapacity - (sizeof(kHostPath) / sizeof(char16_t) - 1 + 3), u'A');
         },
         true},
        {"script host not started", [](FakeOs& os, std::u16string&) { os.create_process_fails = true; }, true},
    };
    for (const FailureCase& data : kCases) {
        FakeOs os;
        std::u16string install = kInstall;
        data.arrange(os, install);
        RunLauncherOnce(os, install.c_str());

        EXPECT_EQ("GetSystemDirectoryW", os.calls.at(0)) << data.cause;
        EXPECT_EQ("GetModuleFileNameW", os.calls.at(1)) << data.cause;
        EXPECT_TRUE(os.starts.empty()) << data.cause;
        EXPECT_TRUE(os.closed_handles.empty()) << data.cause;
        EXPECT_EQ(data.variable_set, !os.environment.empty()) << data.cause;
        ASSERT_EQ(1u, os.boxes.size()) << data.cause;
        EXPECT_EQ(nullptr, os.boxes[0].owner) << data.cause;
        EXPECT_EQ(u"Windows gagal menjalankan pengaturan aplikasi Tirvanta.", os.boxes[0].text) << data.cause;
        EXPECT_EQ(u"Tirvanta", os.boxes[0].caption) << data.cause;
        EXPECT_EQ(0x10u, os.boxes[0].style) << data.cause;
        EXPECT_EQ("MessageBoxW", os.calls.at(os.calls.size() - 2)) << data.cause;
        EXPECT_EQ(std::vector<uint32_t>{1}, os.exit_statuses) << data.cause;
    }
}

}  // namespace
}  // namespace launcher

// Test helper of run_program_test: writes the arguments it received to the file named by the
// environment variable RECORD_ARGUMENTS_TO, each as "<length>:<bytes>\n" in UTF-8, then exits
// with the status in RECORD_ARGUMENTS_EXIT (0 when unset).

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#endif

namespace {

std::vector<std::string> arguments(int argc, char** argv) {
    std::vector<std::string> out;
#ifdef _WIN32
    // The command line as the C runtime splits it, in UTF-16 (argv would be in the ANSI code page).
    (void)argc;
    (void)argv;
    int n = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &n);
    for (int i = 1; i < n; ++i) {
        int size = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
        std::string s(static_cast<std::size_t>(size), '\0');
        WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, s.data(), size, nullptr, nullptr);
        s.resize(s.size() - 1);  // the terminating NUL
        out.push_back(s);
    }
    LocalFree(wide);
#else
    for (int i = 1; i < argc; ++i) out.emplace_back(argv[i]);
#endif
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    const char* to = std::getenv("RECORD_ARGUMENTS_TO");
    if (to == nullptr) return 100;
    std::FILE* f = std::fopen(to, "wb");
    if (f == nullptr) return 101;
    for (const std::string& a : arguments(argc, argv)) {
        std::fprintf(f, "%zu:", a.size());
        std::fwrite(a.data(), 1, a.size(), f);
        std::fputc('\n', f);
    }
    std::fclose(f);
    const char* status = std::getenv("RECORD_ARGUMENTS_EXIT");
    return status ? std::atoi(status) : 0;
}

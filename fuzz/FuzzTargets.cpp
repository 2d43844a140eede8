// The one program of every fuzz target: the name it runs under (fuzz_<Name>, a link to it) picks
// the target, so each keeps its own corpus, dictionary and command line.
#include "FuzzSupport.h"

#include <map>
#include <string>
#include <string_view>

namespace {

struct Entry
{
    velmora::fuzz::TestOneInput test = nullptr;
    velmora::fuzz::Initialize initialize = nullptr;
};

// Filled by the targets' static registrations, which run before main in any order.
std::map<std::string, Entry, std::less<>> &registry()
{
    static std::map<std::string, Entry, std::less<>> entries;
    return entries;
}

// ".../fuzz/SavedSessionFuzz.cpp" -> "SavedSession"
std::string nameOfFile(std::string_view file)
{
    file = file.substr(file.find_last_of('/') + 1);
    constexpr std::string_view suffix = "Fuzz.cpp";
    if (file.ends_with(suffix))
        file.remove_suffix(suffix.size());
    return std::string(file);
}

velmora::fuzz::TestOneInput chosen = nullptr;

} // namespace

velmora::fuzz::Target::Target(const char *file, TestOneInput test)
{
    registry()[nameOfFile(file)].test = test;
}

velmora::fuzz::Initializer::Initializer(const char *file, Initialize initialize)
{
    registry()[nameOfFile(file)].initialize = initialize;
}

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    std::string_view program = *argc > 0 ? (*argv)[0] : "";
    program = program.substr(program.find_last_of('/') + 1);
    constexpr std::string_view prefix = "fuzz_";
    if (program.starts_with(prefix))
        program.remove_prefix(prefix.size());
    const auto found = registry().find(program);
    if (found == registry().end() || !found->second.test) {
        std::fprintf(stderr, "fuzz: no target named \"%.*s\"; run one of these links to this program:\n",
            static_cast<int>(program.size()), program.data());
        for (const auto &[name, entry] : registry())
            std::fprintf(stderr, "  fuzz_%s\n", name.c_str());
        std::exit(2);
    }
    chosen = found->second.test;
    if (found->second.initialize)
        found->second.initialize();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    return chosen(data, size);
}

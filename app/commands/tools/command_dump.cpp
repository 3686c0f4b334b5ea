// Prints the command table as JSON, the form the interface's typed command map is checked
// against. With --check <file> it compares instead and fails when the file differs, naming
// the first row that does.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "commands/command_table.hpp"

int main(int argc, char** argv) {
    const auto dump = pendra::commands::command_table().dump();
    std::string text = dump.dump(2) + "\n";
    if (argc == 3 && std::string(argv[1]) == "--check") {
        std::ifstream file(argv[2]);
        if (!file) {
            std::fprintf(stderr, "command_dump: cannot read %s\n", argv[2]);
            return 2;
        }
        std::stringstream stored;
        stored << file.rdbuf();
        if (stored.str() == text) return 0;
        auto committed = nlohmann::ordered_json::parse(stored.str(), nullptr, false);
        std::fprintf(stderr, "command_dump: %s differs from the native command table", argv[2]);
        if (committed.is_array()) {
            for (std::size_t i = 0; i < std::max(committed.size(), dump.size()); ++i) {
                if (i >= committed.size() || i >= dump.size() || committed[i] != dump[i]) {
                    std::fprintf(stderr, " at row %zu (native: %s, file: %s)", i + 1,
                                 i < dump.size() ? dump[i]["name"].get<std::string>().c_str() : "none",
                                 i < committed.size() ? committed[i].value("name", "?").c_str() : "none");
                    break;
                }
            }
        }
        std::fprintf(stderr, "; regenerate it with `build/command_dump > %s`\n", argv[2]);
        return 1;
    }
    if (argc != 1) {
        std::fprintf(stderr, "usage: command_dump [--check <file>]\n");
        return 2;
    }
    std::cout << text;
    return 0;
}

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
        // The file may be edited by hand into anything: its rows are read with the checked
        // reader, never with value() or get(), which throw on a row of the wrong shape.
        auto row_name = [](const nlohmann::ordered_json& rows, std::size_t i) -> std::string {
            if (i >= rows.size()) return "none";
            if (!rows[i].is_object()) return "?";
            auto name = pendra::ipc::json_reader::field<std::string>(rows[i], "name",
                                                                     pendra::ipc::json_reader::read_text);
            return name ? *name : "?";
        };
        if (committed.is_array()) {
            for (std::size_t i = 0; i < std::max(committed.size(), dump.size()); ++i) {
                if (i >= committed.size() || i >= dump.size() || committed[i] != dump[i]) {
                    std::fprintf(stderr, " at row %zu (native: %s, file: %s)", i + 1, row_name(dump, i).c_str(),
                                 row_name(committed, i).c_str());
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

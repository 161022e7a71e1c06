// veltra-operations: prints the name of every bound operation of App, one a
// line; with --contract, the page contract as JSON (App::contract), so that
// the page's declarations of the operations and events can be checked
// against it.
#include <cstdio>
#include <string>
#include <string_view>

#include "app/app.hpp"

int main(int argc, char** argv) {
    if (argc > 1 && std::string_view(argv[1]) == "--contract") {
        const std::string text = veltra::App::contract().dump(2) + "\n";
        std::fwrite(text.data(), 1, text.size(), stdout);
    } else {
        for (std::string_view name : veltra::App::operationNames()) {
            std::fwrite(name.data(), 1, name.size(), stdout);
            std::fputc('\n', stdout);
        }
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}

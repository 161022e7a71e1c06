// veltra-operations: prints the name of every bound operation of App, one a
// line, so that the page's own list of operations can be checked against it.
#include <cstdio>

#include "app/app.hpp"

int main() {
    for (std::string_view name : veltra::App::operationNames()) {
        std::fwrite(name.data(), 1, name.size(), stdout);
        std::fputc('\n', stdout);
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}

// store_save_clusters COUNT NAME: opens the store of $XDG_CONFIG_HOME, prints
// "ready", waits for a line on standard input, then saves COUNT new profiles
// named NAME-<n> from COUNT threads at once. Prints "ok ID" or "failed
// MESSAGE" for each save.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "store/store.hpp"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: store_save_clusters COUNT NAME\n");
        return 2;
    }
    const int count = std::atoi(argv[1]);
    const std::string name = argv[2];
    auto store = veltra::NewStore();
    if (!store) {
        std::printf("failed %s\n", store.error().message().c_str());
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    std::string go;
    std::getline(std::cin, go);

    std::mutex outMu;
    std::vector<std::thread> savers;
    for (int i = 0; i < count; ++i) {
        savers.emplace_back([&, i] {
            auto [saved, written] =
                (*store)->SaveCluster({"", name + "-" + std::to_string(i), "free", "h", 22, "u", "", "", {}, {}});
            std::lock_guard lock(outMu);
            if (written) {
                std::printf("ok %s\n", saved.ID.c_str());
            } else {
                std::printf("failed %s\n", written.error().message().c_str());
            }
        });
    }
    for (auto& t : savers) t.join();
    return 0;
}

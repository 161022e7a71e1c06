// What tests may see of an App beyond its operations: the very connection it
// holds for a cluster (to tell one connection from another, or to run a
// command on the connection whose server process a test kills).
#pragma once

#include <memory>
#include <string>

#include "app/app.hpp"

namespace veltra::testing {

class AppPeer {
public:
    static Result<std::shared_ptr<remote::RemoteConnection>> connection(App& app, const std::string& clusterID) {
        return app.connection(clusterID);
    }
};

}  // namespace veltra::testing

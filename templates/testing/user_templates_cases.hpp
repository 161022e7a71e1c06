// Test support: the user-template cases that hold for any home directory.
// An executable that compiles user_templates_cases.cpp instantiates the
// suite with the fixtures it runs them on:
//
//   INSTANTIATE_TEST_SUITE_P(InMemory, UserTemplateStorage, ::testing::Values(factory));
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "templates/catalog.hpp"
#include "templates/testing/template_home_fixture.hpp"
#include "templates/user_templates.hpp"

namespace veltra::templates {

class UserTemplateStorage : public ::testing::TestWithParam<TemplateHomeFactory> {
protected:
    static constexpr const char* kDirectory = ".veltra/job-templates";

    void SetUp() override {
        freshHome();
        if (!fixture_) GTEST_SKIP() << "no home to run these cases on";
    }
    // Replaces the home with a new, empty one; a factory gives none where it cannot run.
    void freshHome() { fixture_ = GetParam()(); }
    TemplateHomeFixture& home() { return *fixture_; }

    Result<std::vector<JobTemplate>> read() { return readUserJobTemplates(home().sftp(), home().home()); }
    JobTemplateCatalog catalog() {
        return listAvailableJobTemplates("cluster", [this] { return read(); });
    }
    // Prepares and saves a template from the editor's fields.
    Result<JobTemplate> save(const std::string& name, const std::string& command, const std::string& description = "");

private:
    std::unique_ptr<TemplateHomeFixture> fixture_;
};

// A valid template document with the given command.
std::string templateDocument(const std::string& command);

}  // namespace veltra::templates

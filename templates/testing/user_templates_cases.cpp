/*
 * Checks listing, reading and saving of user templates against whatever home the suite's factory
 * supplies. Cases arrange files, links and modes through the fixture, run the code under test over
 * its sftp(), and then inspect the tree through the fixture again. Tests that loop over a table of
 * cases take a fresh home for each row, so nothing arranged for one row reaches the next. Expected
 * messages are compared in full, so changing a user-visible text means changing it here as well.
 */
#include "templates/testing/user_templates_cases.hpp"

#include <string>
#include <vector>

namespace veltra::templates {

// The environment block is left empty on purpose: a document with only a command still has to load
// as valid.
std::string templateDocument(const std::string& command) {
    return "---\ndescription: 测试\n---\n## 软件环境\n```bash\n```\n## 运行命令\n```bash\n" + command + "\n```\n";
}

// Takes the same two steps as a real save, preparing and then storing, so a refusal may come from
// either. The tags and environment are fixed here, and the read-back test expects exactly these
// values.
Result<JobTemplate> UserTemplateStorage::save(const std::string& name, const std::string& command,
                                              const std::string& description) {
    CreateUserJobTemplateRequest request;
    request.ClusterID = "cluster";
    request.Name = name;
    request.Description = description;
    request.Tags = {"CPU", "MPI"};
    request.Environment = "module load lammps";
    request.Command = command;
    auto prepared = prepareUserJobTemplate(request);
    if (!prepared) return prepared.error();
    return saveUserJobTemplate(home().sftp(), home().home(), *prepared, std::chrono::system_clock::now());
}

namespace {

std::vector<std::string> idsOf(const std::vector<JobTemplate>& templates) {
    std::vector<std::string> ids;
    for (const JobTemplate& t : templates) ids.push_back(t.ID);
    return ids;
}

// The pointer refers into the given vector and is null when the ID is absent, so tests assert on
// it before reading fields.
const JobTemplate* findID(const std::vector<JobTemplate>& templates, const std::string& id) {
    for (const JobTemplate& t : templates) {
        if (t.ID == id) return &t;
    }
    return nullptr;
}

}  // namespace

TEST_P(UserTemplateStorage, WithoutTheDirectoryTheBuiltInTemplatesAreListed) {
    const JobTemplateCatalog c = catalog();
    // A missing directory is the normal state before a first save, so it must give neither a
    // warning nor an unavailable mark.
    EXPECT_TRUE(c.UserTemplatesAvailable);
    EXPECT_EQ(c.Warning, "");
    EXPECT_EQ(c.Templates.size(), 12u);
}

TEST_P(UserTemplateStorage, ListsMarkdownFilesAndMarksTheOnesItCannotLoad) {
    const std::string dir = std::string(kDirectory) + "/";
    home().writeFile(dir + "LAMMPS.md", templateDocument("lmp_mpi -in in.lj"));
    home().writeFile(dir + "Upper.MD", templateDocument("run"));
    // Three entries must not appear in the list: a file with another extension, a directory named
    // like a template, and a link, even though its target is a good template.
    home().writeFile(dir + "notes.txt", templateDocument("run"));
    home().makeDirectory(dir + "folder.md");
    home().makeSymlink(dir + "link.md", "LAMMPS.md");
    // The command alone is 2 MiB, twice the 1 MiB limit, so the file must be listed with an error
    // rather than left out.
    home().writeFile(dir + "big.md", templateDocument(std::string(2 * 1024 * 1024, 'x')));
    home().writeFile(dir + "broken.md", "没有章节");

    const JobTemplateCatalog c = catalog();
    ASSERT_EQ(c.Warning, "");
    EXPECT_TRUE(c.UserTemplatesAvailable);
    // The list holds 12 built-in and 4 user templates in one order that ignores case, which puts
    // "big" before "Comsol". Where names are equal, as with LAMMPS, the built-in one comes first.
    EXPECT_EQ(idsOf(c.Templates), (std::vector<std::string>{
                                      "system:ABACUS.md", "system:ABAQUS Standard.md", "user:big.md", "user:broken.md",
                                      "system:Comsol.md", "system:Fluent.md", "system:Gaussian.md", "system:Gromacs.md",
                                      "system:LAMMPS.md", "user:LAMMPS.md", "system:Matlab.md", "system:MS.md",
                                      "system:OpenFOAM.md", "system:StarCCM+.md", "user:Upper.MD", "system:VASP.md"}));

    const JobTemplate* lammps = findID(c.Templates, "user:LAMMPS.md");
    ASSERT_NE(lammps, nullptr);
    EXPECT_TRUE(lammps->Valid);
    EXPECT_TRUE(lammps->Editable);
    EXPECT_EQ(lammps->Source, "user");
    EXPECT_EQ(lammps->Command, "lmp_mpi -in in.lj");
    const JobTemplate* upper = findID(c.Templates, "user:Upper.MD");
    ASSERT_NE(upper, nullptr);
    // The extension is matched without regard to case and removed from the name, while the ID
    // keeps the file name as written.
    EXPECT_EQ(upper->Name, "Upper");
    EXPECT_TRUE(upper->Valid);
    const JobTemplate* big = findID(c.Templates, "user:big.md");
    ASSERT_NE(big, nullptr);
    EXPECT_FALSE(big->Valid);
    EXPECT_EQ(big->Error, "模板文件超过 1 MiB，未加载");
    EXPECT_EQ(big->Name, "big");
    EXPECT_TRUE(big->Editable);
    const JobTemplate* broken = findID(c.Templates, "user:broken.md");
    ASSERT_NE(broken, nullptr);
    EXPECT_FALSE(broken->Valid);
    EXPECT_EQ(broken->Error, "缺少“## 软件环境”章节");
}

TEST_P(UserTemplateStorage, AnUnusableDirectoryBecomesTheCatalogueWarning) {
    struct Case {
        const char* what;
        // A plain function pointer is enough because the lambdas below capture nothing.
        void (*arrange)(TemplateHomeFixture&);
        std::string warning;
    };
    const std::vector<Case> cases = {
        {"the directory is a link",
         [](TemplateHomeFixture& h) {
             h.writeFile("real-templates/a.md", templateDocument("run"));
             // The target is relative to .veltra, so it names real-templates inside the home: a
             // link is refused here even when it stays within the home.
             h.makeSymlink(".veltra/job-templates", "../real-templates");
         },
         "用户模板暂时无法读取：.veltra/job-templates 必须是用户目录中的普通目录"},
        {"the directory is a file", [](TemplateHomeFixture& h) { h.writeFile(".veltra/job-templates", "x"); },
         "用户模板暂时无法读取：.veltra/job-templates 必须是用户目录中的普通目录"},
        {"a parent link leads out of the home",
         [](TemplateHomeFixture& h) {
             h.writeFile("../elsewhere/job-templates/a.md", templateDocument("run"));
             // Here the last directory is an ordinary one, and only its resolved place outside the
             // home gives it away, hence the different warning.
             h.makeSymlink(".veltra", "../elsewhere");
         },
         "用户模板暂时无法读取：用户模板目录指向用户目录之外，已阻止读取"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        freshHome();
        c.arrange(home());
        const JobTemplateCatalog result = catalog();
        EXPECT_EQ(result.Warning, c.warning);
        EXPECT_FALSE(result.UserTemplatesAvailable);
        // The built-in templates must stay usable whatever is wrong with the user's directory.
        EXPECT_EQ(result.Templates.size(), 12u);
    }
}

TEST_P(UserTemplateStorage, ASavedTemplateIsPrivateAndReadsBack) {
    home().makeDirectory(kDirectory);
    // Both directories start with wider modes than wanted, so the 0700 checks below show that
    // saving tightens existing directories too.
    home().setMode(".veltra", 0755);
    home().setMode(kDirectory, 0775);

    // The quotes belong to the input. They are gone from the result because it holds the values
    // parsed from the rendered document, not the fields as typed.
    auto saved = save("LAMMPS.md", "mpirun lmp_mpi -in in.lj", "'分子动力学'");
    ASSERT_TRUE(saved.ok()) << saved.error().message();
    EXPECT_EQ(saved->ID, "user:LAMMPS.md");
    EXPECT_EQ(saved->Name, "LAMMPS");
    EXPECT_EQ(saved->Description, "分子动力学");
    EXPECT_TRUE(saved->Editable);

    // The exact list also shows that saving leaves no other file behind.
    EXPECT_EQ(home().directoryNames(kDirectory), std::vector<std::string>{"LAMMPS.md"});
    EXPECT_EQ(home().permissionBits(".veltra"), 0700u);
    EXPECT_EQ(home().permissionBits(kDirectory), 0700u);
    EXPECT_EQ(home().permissionBits(std::string(kDirectory) + "/LAMMPS.md"), 0600u);

    auto listed = read();
    ASSERT_TRUE(listed.ok()) << listed.error().message();
    ASSERT_EQ(listed->size(), 1u);
    const JobTemplate& back = listed->front();
    // Comparing the JSON forms covers all the fields toJSON writes, so what save returns must
    // agree with what a later listing gives.
    EXPECT_EQ(toJSON(back), toJSON(*saved));
    EXPECT_EQ(back.Tags, (std::vector<std::string>{"CPU", "MPI"}));
    EXPECT_EQ(back.Environment, "module load lammps");
    EXPECT_EQ(back.Command, "mpirun lmp_mpi -in in.lj");
}

TEST_P(UserTemplateStorage, NamesAreMeasuredInBytesAndEveryNameThatFitsIsSaved) {
    auto repeat = [](std::string_view unit, std::size_t times) {
        std::string out;
        for (std::size_t i = 0; i < times; ++i) out += unit;
        return out;
    };
    struct Case {
        std::string what;
        std::string name;
        std::string refusal;  // empty when it is saved
    };
    // No name exceeds 80 characters, so the character limit passes and only the byte limit can
    // refuse. With 3 bytes for ".md", 63 * 4 + 3 = 255 just fits and 64 * 4 + 3 = 259 does not.
    const std::vector<Case> cases{
        {"80 three-byte characters (243 bytes with the extension)", repeat("模", 80), ""},
        {"63 four-byte characters (255 bytes with the extension)", repeat("😀", 63), ""},
        {"64 four-byte characters (259 bytes)", repeat("😀", 64), "模板名称过长：文件名不能超过 255 个字节"},
        {"80 four-byte characters", repeat("😀", 80), "模板名称过长：文件名不能超过 255 个字节"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        freshHome();
        auto saved = save(c.name, "run");
        if (!c.refusal.empty()) {
            ASSERT_FALSE(saved.ok());
            EXPECT_EQ(saved.error().message(), c.refusal);
            continue;
        }
        ASSERT_TRUE(saved.ok()) << saved.error().message();
        EXPECT_EQ(home().directoryNames(kDirectory), std::vector<std::string>{c.name + ".md"});
        auto listed = read();
        ASSERT_TRUE(listed.ok()) << listed.error().message();
        ASSERT_EQ(listed->size(), 1u);
        EXPECT_EQ(listed->front().Name, c.name);
    }
}

TEST_P(UserTemplateStorage, ASecondSaveOfTheSameNameIsRefusedAndTheFirstStays) {
    ASSERT_TRUE(save("LAMMPS", "first").ok());
    const std::string path = std::string(kDirectory) + "/LAMMPS.md";
    const auto first = home().fileContent(path);
    ASSERT_TRUE(first.has_value());

    // Given with the extension this time: both spellings lead to the file LAMMPS.md, so they must
    // collide.
    auto again = save("LAMMPS.md", "second");
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error().message(), "用户模板“LAMMPS”已存在，请使用其他名称");
    EXPECT_TRUE(again.error().is(ErrorKind::AlreadyExists));
    EXPECT_EQ(home().fileContent(path), first);
    EXPECT_EQ(home().directoryNames(kDirectory), std::vector<std::string>{"LAMMPS.md"});
}

TEST_P(UserTemplateStorage, SavingRefusesDirectoriesThatAreNotOrdinary) {
    struct Case {
        const char* what;
        void (*arrange)(TemplateHomeFixture&);
        const char* untouched;  // a directory that must stay empty
    };
    const std::vector<Case> cases = {
        {"a linked .veltra",
         [](TemplateHomeFixture& h) {
             h.makeDirectory("real");
             h.makeSymlink(".veltra", "real");
         },
         "real"},
        {"a linked job-templates",
         [](TemplateHomeFixture& h) {
             h.makeDirectory("real");
             h.makeSymlink(".veltra/job-templates", "../real");
         },
         "real"},
        {".veltra is a file", [](TemplateHomeFixture& h) { h.writeFile(".veltra", "x"); }, "."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        freshHome();
        c.arrange(home());
        // Compared with a snapshot because the home itself, used in the last case, already holds
        // the .veltra file.
        const std::vector<std::string> before = home().directoryNames(c.untouched);
        auto saved = save("t", "run");
        ASSERT_FALSE(saved.ok());
        EXPECT_EQ(saved.error().message(), "用户模板目录必须是用户目录中的普通目录");
        EXPECT_EQ(home().directoryNames(c.untouched), before);
    }
}

}  // namespace veltra::templates

// The QLab passcode with a real Secret Service: runs under
// tests/support/with-secret-service.sh (a private session bus with an
// unlocked gnome-keyring, announced by TOLVEK_SECRET_SERVICE=1).
#include "model/OSCSettings.h"

#include "SettingsTestSupport.h"
#include "support/TestFiles.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>

using namespace tolvek;

using test::anyFileContains;

namespace {

// secret-tool is an independent client of the same Secret Service.
std::optional<QString> lookUpWithSecretTool() {
    QByteArray out;
    const int code = test::runCommand(QStringLiteral("secret-tool lookup server Tolvek user qlabPasscode"), &out);
    if (code != 0) return std::nullopt;
    return QString::fromUtf8(out);
}

class SettingsSecretServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (qgetenv("TOLVEK_SECRET_SERVICE") != "1") GTEST_SKIP() << "needs with-secret-service.sh";
        ASSERT_TRUE(test::haveProgram(QStringLiteral("secret-tool")));
        SecretStore cleanup;
        cleanup.removeSecret(OSCSettings::kQLabPasscodeSecretKey);
    }
    // A fresh secret store each time, as in a new process; earlier ones stay
    // alive for the objects still using them.
    std::unique_ptr<OSCSettings> launch() {
        stores.push_back(std::make_unique<SecretStore>());
        return std::make_unique<OSCSettings>(file.reopen(), *stores.back(), nullptr);
    }
    SecretStore& secrets() { return *stores.back(); }

    test::SettingsStoreFile file;
    std::vector<std::unique_ptr<SecretStore>> stores;
};

TEST_F(SettingsSecretServiceTest, LegacyPasscodeMovesIntoTheSecretService) {
    ASSERT_TRUE(file.store().setValue("qlabPasscode", "legacy-pass-2468"));
    ASSERT_TRUE(file.store().setValue("qlabHost", "10.0.0.2"));
    testing::internal::CaptureStdout();
    auto settings = launch();
    const std::string printed = testing::internal::GetCapturedStdout();

    EXPECT_TRUE(secrets().isPersistent());
    EXPECT_EQ(settings->qlabPasscode(), "legacy-pass-2468");
    EXPECT_FALSE(file.store().contains("qlabPasscode"));
    EXPECT_EQ(lookUpWithSecretTool(), std::optional<QString>("legacy-pass-2468"));
    EXPECT_EQ(printed.find("legacy-pass"), std::string::npos);
    EXPECT_FALSE(anyFileContains(file.folder(), "legacy-pass"));

    settings.reset();
    EXPECT_EQ(launch()->qlabPasscode(), "legacy-pass-2468");
}

TEST_F(SettingsSecretServiceTest, SettingAndClearingThePasscode) {
    auto settings = launch();
    EXPECT_EQ(settings->qlabPasscode(), "");
    settings->setQlabPasscode("workspace-1357");
    EXPECT_EQ(lookUpWithSecretTool(), std::optional<QString>("workspace-1357"));
    EXPECT_FALSE(file.store().contains("qlabPasscode"));
    EXPECT_FALSE(anyFileContains(file.folder(), "workspace-1357"));
    EXPECT_EQ(launch()->qlabPasscode(), "workspace-1357");

    settings->setQlabPasscode("");
    EXPECT_EQ(lookUpWithSecretTool(), std::nullopt);
    EXPECT_EQ(launch()->qlabPasscode(), "");
}

TEST_F(SettingsSecretServiceTest, AStaleLegacyCopyGoesOnceAPasscodeIsStored) {
    auto settings = launch();
    // A copy written by an earlier version while this object runs.
    ASSERT_TRUE(file.store().setValue("qlabPasscode", "stale-9999"));
    settings->setQlabPasscode("current-1111");
    EXPECT_FALSE(file.store().contains("qlabPasscode"));
    EXPECT_EQ(launch()->qlabPasscode(), "current-1111");
}

}  // namespace

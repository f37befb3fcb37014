#include "quarn_update/flatpak_install.hpp"

#include <gtest/gtest.h>

using quarn_update::flatpak_install::install_scope;

TEST(InstallScope, TheAppPathTellsAUserASystemOrACustomInstallation) {
  struct Case {
    const char* info;
    std::optional<std::string_view> home;
    std::optional<std::string> scope;
  };
  const Case cases[] = {
      {"[Instance]\napp-path=/home/ann/.local/share/flatpak/app/com.vorna.VornaQuarn/x86_64/stable/abc/files\n",
       "/home/ann", "--user"},
      {"app-path=/home/ann/.local/share/flatpak/app/com.vorna.VornaQuarn/current\n", "/home/ann//", "--user"},
      {"app-path=/var/lib/flatpak/app/com.vorna.VornaQuarn/x86_64/stable/abc/files\n", "/home/ann", "--system"},
      {"app-path=/var/lib/flatpak/app/com.vorna.VornaQuarn/x86_64\n", std::nullopt, "--system"},
      {"app-path=/home/ann/.local/share/flatpak/app/x\n", std::nullopt, std::nullopt},
      {"app-path=/home/bob/.local/share/flatpak/app/x\n", "/home/ann", std::nullopt},
      {"app-path=/opt/flatpak/app/com.vorna.VornaQuarn\n", "/home/ann", std::nullopt},
      {"[Application]\nname=com.vorna.VornaQuarn\n", "/home/ann", std::nullopt},
      {"app-path=\n", "/", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(install_scope(c.info, c.home), c.scope) << c.info;
}

/*
 * Checks the path helpers against a table of POSIX and Windows inputs, each row giving the
 * expected cleaned form, base name, directory name and absoluteness, then checks that joinPath
 * puts two parts together with the style's separator.
 */
#include "platform/paths.h"

#include <gtest/gtest.h>

TEST(Paths, BothStyles) {
  using S = PathStyle;
  struct Case {
    S style;
    const char* in;
    const char* clean;
    const char* base;
    const char* dir;
    bool absolute;
  };
  // In Windows style only a drive with a slash or a doubled-slash share prefix is absolute: "C:"
  // cleans to "C:." and "\..\a" is not absolute, while in POSIX style a backslash is an ordinary
  // character, so "a\b" is one name in folder ".".
  const Case cases[] = {
      {S::Posix, "/a//b/./c/../d/", "/a/b/d", "d", "/a/b/d", true},
      {S::Posix, "../../x", "../../x", "x", "../..", false},
      {S::Posix, "/../x", "/x", "x", "/", true},
      {S::Posix, "a\\b", "a\\b", "a\\b", ".", false},
      {S::Posix, "", ".", "", ".", false},
      {S::Windows, "C:/Users//me\\..\\x\\", "C:\\Users\\x", "x", "C:\\Users\\x", true},
      {S::Windows, "C:\\", "C:\\", "", "C:\\", true},
      {S::Windows, "C:", "C:.", "", "C:.", false},
      {S::Windows, "C:x\\y", "C:x\\y", "y", "C:x", false},
      {S::Windows, "..\\..\\a", "..\\..\\a", "a", "..\\..", false},
      {S::Windows, "\\..\\a", "\\a", "a", "\\", false},
      {S::Windows, "\\\\srv\\share\\..\\x", "\\\\srv\\share\\x", "x", "\\\\srv\\share\\", true},
      {S::Windows, "//srv/share", "\\\\srv\\share", "", "\\\\srv\\share", true},
  };
  for (const Case& c : cases) {
    // Labels every failure in the loop with its style and input, so a failing row can be told
    // apart.
    SCOPED_TRACE(std::string(c.style == S::Posix ? "posix " : "windows ") + c.in);
    EXPECT_EQ(cleanPath(c.style, c.in), c.clean);
    EXPECT_EQ(baseName(c.style, c.in), c.base);
    EXPECT_EQ(dirName(c.style, c.in), c.dir);
    EXPECT_EQ(isAbsolutePath(c.style, c.in), c.absolute);
  }
  EXPECT_EQ(joinPath(S::Windows, "C:\\Users\\me\\AppData\\Local", "TOVEL-AI"), "C:\\Users\\me\\AppData\\Local\\TOVEL-AI");
  // Forward slashes in the added part become backslashes in Windows style.
  EXPECT_EQ(joinPath(S::Windows, "C:\\data", "venv/Scripts/python.exe"), "C:\\data\\venv\\Scripts\\python.exe");
  EXPECT_EQ(joinPath(S::Posix, "/data", "venv/bin/python3"), "/data/venv/bin/python3");
  // Two empty parts give an empty result, not ".".
  EXPECT_EQ(joinPath(S::Posix, "", ""), "");
}

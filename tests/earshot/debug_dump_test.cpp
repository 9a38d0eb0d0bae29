#include "earshot/debug_dump.hpp"

#include "earshot_fixture.hpp"

namespace {

class DebugDumpTest : public earshot_test::EarshotTest {};

TEST_F(DebugDumpTest, ListsEveryCapturingClientWithoutExclusions) {
  useArguments({"zoom", "20"});
  audio->clients = {
      {true, 20, "us.zoom.xos"},          // the host, and matched by the filter
      {false, 21, "org.idle"},            // not capturing: left out
      {true, 22, "com.apple.replayd"},    // a system service, with no app name
      {true, std::nullopt, std::nullopt}, // nothing readable
      {std::nullopt, 23, "org.unknown"},  // unreadable flag: left out
      {true, 24, "org.declared"},         // an application with an id and no name
  };
  apps->applications[20] = {"", "Zoom"};
  apps->applications[24] = {"org.example.Meet", ""};
  earshot::debugDump(finder(), finder().processObjects(), output);
  EXPECT_EQ(takeDiagnostics(),
            "  INPUT pid=20 name=Zoom bundle=us.zoom.xos\n"
            "  INPUT pid=22 name=(no-nsapp) bundle=com.apple.replayd\n"
            "  INPUT pid=-1 name=(no-nsapp) bundle=\n"
            "  INPUT pid=24 name=(no-nsapp) bundle=org.example.Meet\n");
  EXPECT_EQ(takeEvents(), "");
}

TEST_F(DebugDumpTest, WritesNothingForAnEmptyOrUnreadableList) {
  earshot::debugDump(finder(), finder().processObjects(), output);
  audio->listFails = true;
  earshot::debugDump(finder(), finder().processObjects(), output);
  EXPECT_EQ(takeDiagnostics(), "");
}

}  // namespace

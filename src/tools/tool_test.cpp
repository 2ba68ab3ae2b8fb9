// The registry as the model sees it (names, descriptions, schemas, risks), the error texts, and
// how a call's argument text becomes the input the tools read.
#include <gtest/gtest.h>

#include <set>

#include "safety/whitelist.hpp"

#include "tools/run_command.hpp"
#include "tools/tool.hpp"

namespace vorn::tools {
namespace {

struct DefinitionCase {
  std::string name;
  std::string description;
  std::string schema;  // compact JSON, keys in byte order
  safety::RiskLevel risk;
};

void PrintTo(const DefinitionCase& c, std::ostream* os) { *os << c.name; }

class Definitions : public ::testing::TestWithParam<DefinitionCase> {
 protected:
  static const ToolRegistry& registry() {
    static auto shared = build_tool_registry();
    return *shared;
  }
};

TEST_P(Definitions, NameDescriptionSchemaAndRiskAreExact) {
  const DefinitionCase& c = GetParam();
  auto it = registry().find(c.name);
  ASSERT_NE(it, registry().end()) << c.name;
  EXPECT_EQ(it->second->name(), c.name);
  EXPECT_EQ(it->second->description(), c.description);
  EXPECT_EQ(json::dump(it->second->parameters()), c.schema);
  // A fixed risk ignores the arguments, whatever they are.
  if (c.name != "run_command") {
    for (const char* args : {"{}", "[]", "null", R"({"script":"x","url":"ftp://x"})"})
      EXPECT_EQ(it->second->risk(json::Value::parse(args)), c.risk) << c.name << " " << args;
  }
}

INSTANTIATE_TEST_SUITE_P(
    TenTools, Definitions,
    ::testing::Values(
        DefinitionCase{"read_file", "读取文本文件内容。仅限工作目录内的文件。",
                       R"({"properties":{"path":{"description":"文件路径。相对路径基于工作目录。","type":"string"}},"required":["path"],"type":"object"})",
                       safety::RiskLevel::Low},
        DefinitionCase{"list_files", "列出目录内容。仅限工作目录内。自动跳过 .git/node_modules/target 等大目录。",
                       R"({"properties":{"dir":{"description":"目录路径（相对工作目录）。'.' 表示工作目录根","type":"string"},"max_depth":{"default":1,"description":"递归深度。1 = 只列直接子项，2 = 含一层子目录","type":"integer"}},"required":["dir"],"type":"object"})",
                       safety::RiskLevel::Low},
        DefinitionCase{"get_terminal_history", "获取指定终端 tab 最近 N 行输出（包括命令和回显）。",
                       R"({"properties":{"lines":{"default":50,"maximum":500,"type":"integer"},"session_id":{"description":"终端 tab 的 session UUID。**绝大多数情况留空**，系统会自动用当前活跃 tab。","type":"string"}},"required":[],"type":"object"})",
                       safety::RiskLevel::Low},
        DefinitionCase{"search_history", "在所有终端 tab 的输出中搜索包含关键字的行。",
                       R"({"properties":{"max_results":{"default":10,"type":"integer"},"query":{"type":"string"}},"required":["query"],"type":"object"})",
                       safety::RiskLevel::Low},
        DefinitionCase{"run_command", "在指定终端 tab 执行命令并返回输出。会询问用户确认（除非命中信任白名单）。",
                       R"({"properties":{"cmd":{"description":"要执行的 shell 命令，**不要**附换行（系统会自动加）","type":"string"},"session_id":{"description":"目标终端 tab 的 session UUID。**绝大多数情况留空或省略**，系统会自动用当前活跃 tab。","type":"string"}},"required":["cmd"],"type":"object"})",
                       safety::RiskLevel::High},
        DefinitionCase{"browser_snapshot",
                       "抓取内嵌浏览器当前页面的可交互元素（a11y 树）。返回 JSON 含 url / title / elements 数组（每个 element 含 ref/tag/text/type/name/href）。LLM 看完后用 ref 调 browser_click / browser_fill 操作元素。每次 snapshot 后 ref 才有效，页面 DOM 变化后需重新 snapshot。",
                       R"({"properties":{"tab_id":{"description":"可选；不传 / 传 'current' / 'active' 时用第一个 active 浏览器 tab","type":"string"}},"type":"object"})",
                       safety::RiskLevel::Low},
        DefinitionCase{"browser_navigate", "让内嵌浏览器导航到指定 URL（http / https）。默认作用于第一个 active 浏览器 tab。",
                       R"({"properties":{"tab_id":{"description":"可选；缺省用 active","type":"string"},"url":{"description":"完整 URL（含 http:// 或 https://）","type":"string"}},"required":["url"],"type":"object"})",
                       safety::RiskLevel::High},
        DefinitionCase{"browser_click", "点击 browser_snapshot 抓到的元素（按 ref 引用，如 'r5'）。需先 snapshot 拿 ref。",
                       R"({"properties":{"ref":{"description":"snapshot 抓的元素引用 'rN'","type":"string"},"tab_id":{"description":"可选；缺省用 active","type":"string"}},"required":["ref"],"type":"object"})",
                       safety::RiskLevel::High},
        DefinitionCase{"browser_fill", "给 browser_snapshot 抓到的 input/textarea 填值。需先 snapshot 拿 ref。",
                       R"({"properties":{"ref":{"description":"snapshot 抓的元素引用 'rN'","type":"string"},"tab_id":{"type":"string"},"value":{"description":"要填的值","type":"string"}},"required":["ref","value"],"type":"object"})",
                       safety::RiskLevel::High},
        DefinitionCase{"browser_eval",
                       "在内嵌浏览器内 eval 任意 JS（DESTRUCTIVE：可能修改任何 DOM / 发起任何请求 / 读敏感数据）。仅在必要时用，绝大多数操作走 browser_click / browser_fill 即可。",
                       R"({"properties":{"script":{"description":"JavaScript 代码（同步 / 异步皆可，但返回值丢弃）","type":"string"},"tab_id":{"type":"string"}},"required":["script"],"type":"object"})",
                       safety::RiskLevel::Destructive}),
    [](const auto& info) { return info.param.name; });

TEST(ToolRegistry, OffersTheTenToolsInOneStableOrder) {
  auto registry = build_tool_registry();
  auto first = tool_definitions(*registry);
  ASSERT_EQ(first.size(), registry->size());
  std::set<std::string> names;
  for (const auto& d : first) names.insert(d.name);
  EXPECT_EQ(names, (std::set<std::string>{"read_file", "list_files", "get_terminal_history", "search_history",
                                          "run_command", "browser_snapshot", "browser_navigate", "browser_click",
                                          "browser_fill", "browser_eval"}));
  // Every round of every run walks the same order.
  auto again = tool_definitions(*registry);
  for (size_t i = 0; i < first.size(); ++i) {
    EXPECT_EQ(again[i].name, first[i].name);
    EXPECT_EQ(again[i].input_schema, first[i].input_schema);
  }
}

TEST(ToolError, DisplayTextsPutEachKindsPrefixBeforeTheMessage) {
  EXPECT_EQ(ToolError::invalid_args("m").display(), "参数无效: m");
  EXPECT_EQ(ToolError::denied("m").display(), "拒绝执行：m");
  EXPECT_EQ(ToolError::failed("m").display(), "执行失败: m");
  EXPECT_EQ(ToolError::session_not_found("m").display(), "会话不存在: m");
  EXPECT_EQ(ToolError::denied("m").outcome(), (ToolOutcome{"拒绝执行：m", true}));
}

// The loop's decision reads the command exactly as run_command will.
TEST(CheckRunCommand, DecidesFromTheSameReadingAsTheRun) {
  std::vector<std::string> patterns = {"npm *", "rm *", "git push*"};
  auto whitelist = safety::compile_whitelist(patterns);
  struct Case {
    std::string args;
    std::string cmd;
    std::optional<std::string> blacklist;
    safety::RiskLevel level;
    std::optional<std::string> pattern;
  };
  for (const Case& c : {Case{R"({"cmd":"ls -la"})", "ls -la", {}, safety::RiskLevel::Low, {}},
                        Case{R"([null,"npm test"])", "npm test", {}, safety::RiskLevel::High, "npm *"},
                        Case{R"({"cmd":"npm test; rm -rf x"})", "npm test; rm -rf x", {}, safety::RiskLevel::Destructive, {}},
                        Case{R"({"cmd":"rm -rf build"})", "rm -rf build", {}, safety::RiskLevel::Destructive, {}},
                        Case{R"({"cmd":"git push --force"})", "git push --force", {}, safety::RiskLevel::Destructive, {}},
                        Case{R"({"cmd":"rm x"})", "rm x", {}, safety::RiskLevel::High, "rm *"},
                        Case{R"({"cmd":"rm -rf /"})", "rm -rf /", "rm -rf / 删根", safety::RiskLevel::Destructive, {}}}) {
    auto check = check_run_command(ToolInput::parse(c.args), &whitelist);
    ASSERT_TRUE(check) << c.args;
    EXPECT_EQ(check->cmd, c.cmd);
    EXPECT_EQ(check->blacklist_label, c.blacklist) << c.args;
    EXPECT_EQ(check->risk.level, c.level) << c.args;
    EXPECT_EQ(check->whitelist_pattern, c.pattern) << c.args;
  }
  // Unreadable arguments, line feeds and control characters fail as invalid, so nobody is asked.
  for (const char* args : {"{}", R"({"cmd":1})", R"({"cmd":"a","cmd":"b"})", R"({"cmd":"ls\nrm x"})",
                           R"({"cmd":"npm test\u0015rm -rf ~"})", R"({"cmd":"npm test\rrm x"})"}) {
    auto check = check_run_command(ToolInput::parse(args), &whitelist);
    ASSERT_FALSE(check) << args;
    EXPECT_EQ(check.error().kind(), ToolError::Kind::InvalidArgs) << args;
  }
}

TEST(RunCommandRisk, ComesFromTheCommandWhenOneCanBeRead) {
  RunCommandTool tool(timed_pause(std::chrono::milliseconds(0)));
  struct Case {
    const char* args;
    safety::RiskLevel level;
  };
  for (const Case& c : {Case{"{}", safety::RiskLevel::High}, Case{R"({"cmd":5})", safety::RiskLevel::High},
                        Case{R"({"cmd":""})", safety::RiskLevel::High}, Case{R"({"cmd":"ls"})", safety::RiskLevel::Low},
                        Case{R"({"cmd":"sudo ls"})", safety::RiskLevel::Destructive},
                        Case{R"([null,"ls"])", safety::RiskLevel::Low}, Case{R"("ls")", safety::RiskLevel::High}}) {
    EXPECT_EQ(tool.risk(json::Value::parse(c.args)), c.level) << c.args;
  }
}

// Until the embedded browser's state reaches the tools, readable arguments meet the "no browser
// tab" error; unreadable ones fail first with the tool's own prefix.
TEST(BrowserToolArguments, AreReadBeforeABrowserTabIsLookedFor) {
  auto registry = build_tool_registry();
  ToolContext context;
  Cancellation cancel;
  const std::string no_tab = "执行失败: 浏览器面板未打开或无 active tab；用户需先打开浏览器";
  struct Case {
    std::string tool;
    std::string args;
    std::string text;
  };
  for (const Case& c : {Case{"browser_snapshot", "{}", no_tab}, Case{"browser_snapshot", R"({"tab_id":null})", no_tab},
                        Case{"browser_navigate", R"({"url":"https://example.com"})", no_tab},
                        Case{"browser_navigate", R"({"tab_id":"x"})", "参数无效: browser_navigate 参数: missing field `url`"},
                        Case{"browser_click", R"(["r5"])", no_tab},
                        Case{"browser_click", R"({"ref":5})",
                             "参数无效: browser_click 参数: invalid type: integer `5`, expected a string"},
                        Case{"browser_fill", R"({"ref":"r1"})", "参数无效: browser_fill 参数: missing field `value`"},
                        Case{"browser_fill", R"({"ref":"r1","value":"v"})", no_tab},
                        Case{"browser_eval", R"({"script":"1","script":"2"})",
                             "参数无效: browser_eval 参数: duplicate field `script`"}}) {
    auto r = registry->at(c.tool)->execute(ToolInput::parse(c.args), context, cancel);
    ASSERT_FALSE(r) << c.tool << " " << c.args;
    EXPECT_EQ(r.error().display(), c.text) << c.tool << " " << c.args;
  }
}

TEST(ToolInput, ArgumentTextBecomesTheInputTheToolsRead) {
  struct Case {
    std::string text;
    std::string value;
    std::optional<std::string> duplicate;
  };
  for (const Case& c : {Case{"", "{}", {}}, Case{" \n\t", "{}", {}}, Case{"{ls", "{}", {}}, Case{"[1,2]", "[1,2]", {}},
                        Case{R"({"cmd":"ls"})", R"({"cmd":"ls"})", {}}, Case{"7", "7", {}},
                        Case{R"({"path":"a","path":"b"})", R"({"path":"b"})", "path"}}) {
    ToolInput input = ToolInput::parse(c.text);
    EXPECT_EQ(json::dump(input.value), c.value) << c.text;
    EXPECT_EQ(input.duplicate_key, c.duplicate) << c.text;
  }
}

}  // namespace
}  // namespace vorn::tools

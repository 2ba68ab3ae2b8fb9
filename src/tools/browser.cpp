#include "tools/browser.hpp"

#include "tools/args.hpp"
#include "tools/schema.hpp"

namespace vorn::tools {
namespace {

// The argument records of the five tools, read by the shared rules of the tool arguments.
struct BrowserArgs {
  std::optional<std::string> tab_id;
  std::string url;     // browser_navigate
  std::string ref;     // browser_click, browser_fill
  std::string value;   // browser_fill
  std::string script;  // browser_eval
};

using Work = ToolResult (*)(const BrowserArgs& args, const ToolContext& context, const Cancellation& cancel);

// The work of each tool. Until the embedded browser's state reaches the tools, every call that
// got past its arguments answers that no browser tab is open.
ToolResult no_browser(const BrowserArgs&, const ToolContext&, const Cancellation&) {
  return std::unexpected(ToolError::failed(std::string(kNoBrowserTab)));
}

struct Spec {
  std::string_view name;
  std::string_view description;
  json::Value (*schema)();
  safety::RiskLevel risk;
  std::initializer_list<std::string_view> fields;  // record order; "tab_id" is optional
  Work work;
};

class BrowserTool final : public Tool {
 public:
  explicit BrowserTool(const Spec& spec) : spec_(spec) {}
  std::string_view name() const override { return spec_.name; }
  std::string_view description() const override { return spec_.description; }
  json::Value parameters() const override { return spec_.schema(); }
  safety::RiskLevel risk(const json::Value&) const override { return spec_.risk; }

  ToolResult execute(ToolInput input, const ToolContext& context, const Cancellation& cancel) const override {
    auto invalid = [this](const Error& e) {
      return std::unexpected(ToolError::invalid_args(fmt("{} 参数: {}", spec_.name, e.message())));
    };
    auto reader = ArgsReader::open(input, spec_.fields);
    if (!reader) return invalid(reader.error());
    BrowserArgs args;
    for (std::string_view field : spec_.fields) {
      if (field == "tab_id") {
        auto tab = reader->optional("tab_id", json::read_string);
        if (!tab) return invalid(tab.error());
        args.tab_id = std::move(*tab);
        continue;
      }
      auto text = reader->required(field, json::read_string);
      if (!text) return invalid(text.error());
      if (field == "url") args.url = std::move(*text);
      else if (field == "ref") args.ref = std::move(*text);
      else if (field == "value") args.value = std::move(*text);
      else if (field == "script") args.script = std::move(*text);
    }
    return spec_.work(args, context, cancel);
  }

 private:
  const Spec& spec_;
};

const Spec kSpecs[] = {
    {"browser_snapshot",
     "抓取内嵌浏览器当前页面的可交互元素（a11y 树）。返回 JSON 含 url / title / elements 数组（每个 element 含 "
     "ref/tag/text/type/name/href）。LLM 看完后用 ref 调 browser_click / browser_fill 操作元素。每次 snapshot 后 ref "
     "才有效，页面 DOM 变化后需重新 snapshot。",
     [] {
       return object_schema({{"tab_id", "string", "可选；不传 / 传 'current' / 'active' 时用第一个 active 浏览器 tab"}},
                            std::nullopt);
     },
     safety::RiskLevel::Low, {"tab_id"}, &no_browser},
    {"browser_navigate", "让内嵌浏览器导航到指定 URL（http / https）。默认作用于第一个 active 浏览器 tab。",
     [] {
       return object_schema({{"url", "string", "完整 URL（含 http:// 或 https://）"}, {"tab_id", "string", "可选；缺省用 active"}},
                            {{"url"}});
     },
     safety::RiskLevel::Low, {"url", "tab_id"}, &no_browser},
    {"browser_click", "点击 browser_snapshot 抓到的元素（按 ref 引用，如 'r5'）。需先 snapshot 拿 ref。",
     [] {
       return object_schema({{"ref", "string", "snapshot 抓的元素引用 'rN'"}, {"tab_id", "string", "可选；缺省用 active"}},
                            {{"ref"}});
     },
     safety::RiskLevel::High, {"ref", "tab_id"}, &no_browser},
    {"browser_fill", "给 browser_snapshot 抓到的 input/textarea 填值。需先 snapshot 拿 ref。",
     [] {
       return object_schema(
           {{"ref", "string", "snapshot 抓的元素引用 'rN'"}, {"value", "string", "要填的值"}, {"tab_id", "string"}},
           {{"ref", "value"}});
     },
     safety::RiskLevel::High, {"ref", "value", "tab_id"}, &no_browser},
    {"browser_eval",
     "在内嵌浏览器内 eval 任意 JS（DESTRUCTIVE：可能修改任何 DOM / 发起任何请求 / 读敏感数据）。仅在必要时用，绝大多数操作走 "
     "browser_click / browser_fill 即可。",
     [] {
       return object_schema(
           {{"script", "string", "JavaScript 代码（同步 / 异步皆可，但返回值丢弃）"}, {"tab_id", "string"}}, {{"script"}});
     },
     safety::RiskLevel::Destructive, {"script", "tab_id"}, &no_browser},
};

}  // namespace

std::vector<std::shared_ptr<const Tool>> make_browser_tools() {
  std::vector<std::shared_ptr<const Tool>> out;
  for (const Spec& spec : kSpecs) out.push_back(std::make_shared<const BrowserTool>(spec));
  return out;
}

}  // namespace vorn::tools

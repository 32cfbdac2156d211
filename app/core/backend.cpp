#include "core/backend.hpp"

#include <array>

namespace ferrolune_app {

struct Backend::State {
  EventSink& events;
};

namespace {
constexpr std::array<std::string_view, 1> COMMANDS = {"get_pdf_hint"};
}

Backend::Backend(EventSink& events, BackendOptions) : state_(new State{events}) {}
Backend::~Backend() = default;

std::span<const std::string_view> Backend::command_names() { return COMMANDS; }

Reply Backend::dispatch(std::string_view command, std::string_view) {
  if (command == "get_pdf_hint") {
    return {ReplyKind::Result,
            "\"PDF export: open the saved .html file in any browser and choose Print \xE2\x86\x92 "
            "Save as PDF. Automated PDF rendering is deferred.\""};
  }
  return {ReplyKind::UnknownCommand, "unknown command: " + std::string(command)};
}

}  // namespace ferrolune_app

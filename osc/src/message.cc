// Decoding OSC messages into the owned tree: checked as the views check them, then converted
// from the checked view.
#include "osc/message.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "decode_detail.h"
#include "osc/view.h"

namespace osc {

namespace {

// The owned argument of `view`, filled in place: a decoded message's list is built whole, so no
// argument is moved after it is made. Inlined, since every argument of an owned tree passes here.
[[gnu::always_inline]] inline void fillArg(const ArgView& view, OSCArg& arg) {
  switch (view.Type()) {
    case 'i':
      arg.Value.emplace<std::int32_t>(view.Int32());
      break;
    case 'f':
      arg.Value.emplace<float>(view.Float32());
      break;
    case 'h':
      arg.Value.emplace<std::int64_t>(view.Int64());
      break;
    case 'd':
      arg.Value.emplace<double>(view.Float64());
      break;
    case 'r':
      arg.Value.emplace<OSCColor>(view.Color());
      break;
    case 's':
    case 'S':
      arg.Value.emplace<std::string>(view.String());
      break;
    case 'b': {
      // A copy, so that no decoded value can outlive the buffer it came from.
      const ByteView blob = view.Blob();
      arg.Value.emplace<Bytes>(blob.begin(), blob.end());
      break;
    }
    case 'T':
    case 'F':
      arg.Value.emplace<bool>(view.Bool());
      break;
    case 'I':
      arg.Value.emplace<OSCInt>(OSCInt{2147483647});
      break;
    case 'c':
      arg.Value.emplace<OSCChar>(OSCChar{view.Char()});
      break;
    case 'm':
      arg.Value.emplace<OSCMidi>(view.Midi());
      break;
    case 't':
      arg.Value.emplace<OSCTimeTag>(view.TimeTag());
      break;
    case '[':
      arg.Value.emplace<OSCArray>();
      break;
    default:
      break;  // N and ]
  }
  // One byte stays in the string's inline storage: no allocation per argument.
  arg.Type.push_back(view.Type());
}

}  // namespace

OSCArg ArgView::ToOSCArg() const {
  OSCArg arg;
  fillArg(*this, arg);
  return arg;
}

void detail::fillMessage(const MessageView& view, OSCTypeSet types, OSCMessage& message) {
  message.Address.assign(view.Address());
  const std::string_view tags = view.TypeTags();
  // Only the whole set reads arrays, and a checked message that closes one has opened it.
  if (types == OSCTypeSet::kCore || tags.find('[') == std::string_view::npos) {
    // One argument per tag: the list is made whole at once, leaner than growing it.
    message.Args = std::vector<OSCArg>(tags.size());
    OSCArg* arg = message.Args.data();
    for (const ArgView a : view) fillArg(a, *arg++);
    return;
  }
  // Arrays nest: the lists still open are kept on a stack of their own, not the call stack.
  // Only the innermost list ever grows, so the pointers to the lists around it stay valid.
  std::vector<std::vector<OSCArg>*> open{&message.Args};
  for (const ArgView a : view) {
    if (a.Type() == ']') {
      open.pop_back();
      continue;
    }
    OSCArg& added = open.back()->emplace_back();
    fillArg(a, added);
    if (a.Type() == '[') open.push_back(&std::get_if<OSCArray>(&added.Value)->Args);
  }
}

OSCMessage MessageView::ToOSCMessage() const {
  OSCMessage message;
  detail::fillMessage(*this, OSCTypeSet::kAll, message);
  return message;
}

Result<std::unique_ptr<OSCMessage>> MessageFromBytes(ByteView bytes, OSCTypeSet types) {
  detail::Failure failure;
  MessageView view;
  if (!detail::checkMessage(bytes, types, failure, view)) return detail::reportFailure(failure);
  auto message = std::make_unique<OSCMessage>();
  detail::fillMessage(view, types, *message);
  return message;
}

}  // namespace osc

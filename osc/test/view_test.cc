// Views of packets in their bytes, against the owned decoder on the same bytes.
#include "osc/view.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "osc/json.h"
#include "osc/osc.h"
#include "test_util.h"

namespace osc {
namespace {

using namespace std::string_literals;
using namespace std::string_view_literals;
using test::B;

using test::BigEndian32;

// A bundle with the time tag (-2^31 + 1, 2) around `elements`, each given its size field.
std::string Bundle(std::initializer_list<std::string_view> elements) {
  return test::BundleOf(elements, 0x80000001, 2);
}

// Wraps the leaf from the inside out, so a depth of 0 returns it unchanged. Each level puts 20
// bytes in front: header, time tag and element size.
std::string Nested(std::size_t depth, const std::string& leaf) {
  std::string out = leaf;
  for (std::size_t i = 0; i < depth; ++i) out = Bundle({out});
  return out;
}

// An argument as text, floats by their bits, so that equal texts mean equal values. Appends in
// steps, not "x" + text: g++ 12 at -O3 sees a false overlap in that insert.
std::string Describe(const OSCArg& arg) {
  // The type tag leads, so equal values under different tags still give different texts.
  std::string out = arg.Type + ":";
  std::visit(
      [&out](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        // The branches compare exact types, so their order does not matter. Bool needs one of its
        // own, or it would fall through to the integers and be written as a number.
        if constexpr (std::is_same_v<T, std::monostate>) {
          out += "none";
        } else if constexpr (std::is_same_v<T, float>) {
          (out += "f") += std::to_string(std::bit_cast<std::uint32_t>(v));
        } else if constexpr (std::is_same_v<T, double>) {
          (out += "d") += std::to_string(std::bit_cast<std::uint64_t>(v));
        } else if constexpr (std::is_same_v<T, std::string>) {
          (out += "s") += v;
        } else if constexpr (std::is_same_v<T, Bytes>) {
          (out += "b") += std::string(v.begin(), v.end());
        } else if constexpr (std::is_same_v<T, OSCColor>) {
          // The dot after each part keeps neighbours apart: without it 1, 23 and 12, 3 would both
          // read 123.
          for (std::uint8_t c : {v.r(), v.g(), v.b(), v.a()}) {
            out += std::to_string(c) + ".";
          }
        } else if constexpr (std::is_same_v<T, OSCInt>) {
          (out += "I") += std::to_string(v.value);
        } else if constexpr (std::is_same_v<T, bool>) {
          out += v ? "true" : "false";
        } else if constexpr (std::is_same_v<T, OSCChar>) {
          (out += "c") += std::to_string(v.Code);
        } else if constexpr (std::is_same_v<T, OSCMidi>) {
          for (std::uint8_t b : {v.Port, v.Status, v.Data1, v.Data2}) {
            out += std::to_string(b) + "m";
          }
        } else if constexpr (std::is_same_v<T, OSCTimeTag>) {
          ((out += "t") += std::to_string(v.seconds())) += ".";
          out += std::to_string(v.fraction());
        } else if constexpr (std::is_same_v<T, OSCArray>) {
          out += "[";
          // Recurses through this same function, with brackets around the elements, so two arrays
          // that nest differently cannot give the same text.
          for (const OSCArg& inner : v.Args) out += Describe(inner) + " ";
          out += "]";
        } else {
          // Meant for the two integer widths, told apart by the suffix. A type added to the
          // variant without a branch ends up here and compiles if std::to_string accepts it.
          out += std::to_string(v) + (std::is_same_v<T, std::int32_t> ? "i" : "h");
        }
      },
      arg.Value);
  return out;
}

std::string Describe(const OSCMessage& m) {
  std::string out = m.Address + "(";
  for (const OSCArg& arg : m.Args) out += Describe(arg) + " ";
  return out + ")";
}

std::string Describe(const OSCTimeTag& t) {
  return std::to_string(t.seconds()) + "." + std::to_string(t.fraction());
}

// The owned tree's walk: "[tt" at a bundle's begin, "]" at its end, a message as Describe has
// it, each message after the time tag of the bundle around it ("-" for a lone message).
void WalkOwned(const OSCPacket& p, const OSCTimeTag* around, std::vector<std::string>& out) {
  // A packet is a message or a bundle, so once this test fails the bundle pointer below can be
  // dereferenced unchecked.
  if (const OSCMessage* m = AsMessage(p)) {
    out.push_back((around ? Describe(*around) : "-") + " " + Describe(*m));
    return;
  }
  const OSCBundle& b = *AsBundle(p);
  out.push_back(std::string("[").append(Describe(b.TimeTag)));
  // Passes the address of this bundle's own time tag, so a message is always labelled with the
  // innermost one. The pointer stays good because the bundle outlives the recursive call.
  for (const auto& e : b.Contents) WalkOwned(*e, &b.TimeTag, out);
  out.push_back("]");
}

// Must produce the same strings as WalkOwned, as the two lists are compared entry by entry. A
// change of format in one needs the same change in the other.
std::vector<std::string> WalkView(const PacketView& packet) {
  std::vector<std::string> out;
  PacketWalk walk(packet);
  // Next has to run before the walk's other members are read: it moves to a step, and they then
  // describe that step. A bundle holding one message gives begin, message, end and then kDone.
  for (PacketWalk::Step s; (s = walk.Next()) != PacketWalk::Step::kDone;) {
    switch (s) {
      case PacketWalk::Step::kMessage:
        // Depth 0 means that no bundle surrounds the message, so Bundle is not asked for a time
        // tag. Converting to the owned message lets both walks share one Describe.
        out.push_back((walk.Depth() > 0 ? Describe(walk.Bundle().TimeTag()) : "-") + " " +
                      Describe(walk.Message().ToOSCMessage()));
        break;
      case PacketWalk::Step::kBundleBegin:
        out.push_back(std::string("[").append(Describe(walk.Bundle().TimeTag())));
        break;
      default:
        // With kDone ending the loop and the other two steps handled above, this is the end of a
        // bundle.
        out.push_back("]");
        break;
    }
  }
  return out;
}

using PacketViewTest = test::LineCapture;

// Every input is read by both decoders: the same error and the same codec lines, or the same
// walk, message for message and time tag for time tag.
TEST_F(PacketViewTest, AgreesWithPacketFromBytes) {
  const std::string every =
      "/x\0\0,ifsbhdrTFNI\0\0\0\0"
      "\0\0\0\x01"
      "\x3F\x80\0\0"
      "str\0"
      "\0\0\0\x01\xAB\0\0\0"
      "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFE"
      "\x3F\xF8\0\0\0\0\0\0"
      "\x01\x02\x03\x04"s;
  // An empty error marks a row that decodes, and a row that leaves out its lines expects the codec
  // to write none.
  struct Row {
    const char* name;
    std::string in;
    std::string error;  // empty: decodes
    std::vector<std::string> lines = {};
  };
  // Some rows turn on a few bytes. Five blob bytes need three of padding, which the cut row lacks.
  // A bundle around a four-byte message is 24 bytes, so cutting it to 22 leaves half the element.
  // With "iS" and no data, the int fails before S is reached, so no line about an unsupported tag
  // is written.
  const Row rows[] = {
      // Messages that decode.
      {"every kind", every, ""},
      {"address alone", "/ab\0"s, ""},
      {"bare comma", "/a\0\0,\0\0\0"s, ""},
      {"type tags without a zero byte", "/a\0\0,ii"s, ""},
      {"empty type tag string", "/a\0\0\0\0\0\0"s, ""},
      {"unterminated strings take nothing", "/a\0\0,ssi\0\0\0\0\x01\x02\x03\x04"s, ""},
      {"empty blob, NaN float", "/a\0\0,bf\0\0\0\0\0\x7F\xC0\0\0"s, ""},
      {"unread bytes after the last argument", "/a\0\0,i\0\0\0\0\0\x01junk"s, ""},
      // Messages that fail, one row per text.
      {"empty", "", "cannot create OSC Packet from empty byte array"},
      {"not a packet", "x", "OSC Packet must start with # for bundle or / for message"},
      {"address without a zero byte", "/abc", "OSC Message address must start with /"},
      {"address padding cut", "/a\0"s, "string padding runs past the end of the data"},
      {"type tag padding cut", "/a\0\0,i\0"s, "string padding runs past the end of the data"},
      {"no comma", "/a\0\0i\0\0\0"s, "type string is malformed"},
      {"short int", "/a\0\0,i\0\0\0\0\0"s, "int data must be at least 4 bytes large"},
      {"short float", "/a\0\0,f\0\0"s, "float data must be at least 4 bytes large"},
      {"short int64", "/a\0\0,h\0\0\0\0\0\0"s, "int64 data must be at least 8 bytes large"},
      {"short float64", "/a\0\0,d\0\0\0\0\0\0\0\0\0"s,
       "float64 data must be at least 8 bytes large"},
      {"short color", "/a\0\0,r\0\0\0"s, "color data must be at least 4 bytes large"},
      {"string padding cut", "/a\0\0,s\0\0ab\0"s, "string padding runs past the end of the data"},
      {"short blob size", "/a\0\0,b\0\0\0\0"s, "problem reading blob data size"},
      {"long blob", "/a\0\0,b\0\0\0\0\0\x08\0\0\0\0"s,
       "blob data specified a size larger than the remaining message data"},
      {"negative blob", "/a\0\0,b\0\0\xFF\xFF\xFF\xFF"s, "blob data size must not be negative"},
      {"blob padding cut", "/a\0\0,b\0\0\0\0\0\x05\1\2\3\4\5"s,
       "blob padding runs past the end of the data"},
      {"unsupported tag",
       "/a\0\0,iS\0\0\0\0\0"s,
       "unsupported osc type: S",
       {"unsupported osc type: S\n"}},
      {"a later comma", "/a\0\0,T,\0"s, "unsupported osc type: ,", {"unsupported osc type: ,\n"}},
      {"two-byte tag",
       "/a\0\0,\xC3\xA9\0"s,
       "unsupported osc type: \xC3\xA9",
       {"unsupported osc type: \xC3\xA9\n"}},
      {"invalid UTF-8 tag",
       "/a\0\0,\xFF\0\0"s,
       "unsupported osc type: \xEF\xBF\xBD",
       {"unsupported osc type: \xEF\xBF\xBD\n"}},
      {"the first failure counts", "/a\0\0,iS\0"s, "int data must be at least 4 bytes large"},
      {"only the first tag is reported",
       "/a\0\0,SS\0"s,
       "unsupported osc type: S",
       {"unsupported osc type: S\n"}},
      // The optional tags: unsupported with the core tags, read alike by both with all of them.
      {"optional tags",
       "/a\0\0,Scmt[i[]]\0\0sym\0\0\0\0\x41\x01\x90\x3C\x7F\0\0\0\0\0\0\0\x01"
       "\0\0\0\x07"s,
       "unsupported osc type: S",
       {"unsupported osc type: S\n"}},
      {"a character that is none",
       "/a\0\0,c\0\0\xFF\xFF\xFF\xFF"s,
       "unsupported osc type: c",
       {"unsupported osc type: c\n"}},
      {"short optional arguments",
       "/a\0\0,ct\0\0\0\0\0\0"s,
       "unsupported osc type: c",
       {"unsupported osc type: c\n"}},
      {"short time tag",
       "/a\0\0,t\0\0\0\0\0\0\0\0\0"s,
       "unsupported osc type: t",
       {"unsupported osc type: t\n"}},
      {"short midi", "/a\0\0,m\0\0\0"s, "unsupported osc type: m", {"unsupported osc type: m\n"}},
      {"array closed twice",
       "/a\0\0,[]]\0\0\0\0"s,
       "unsupported osc type: [",
       {"unsupported osc type: [\n"}},
      {"array left open",
       "/a\0\0,[[i]\0\0\0\0\0\0\x01"s,
       "unsupported osc type: [",
       {"unsupported osc type: [\n"}},
      {"arrays too deep",
       "/a\0\0,"s + std::string(129, '[') + std::string(129, ']') + "\0\0\0\0"s,
       "unsupported osc type: [",
       {"unsupported osc type: [\n"}},
      {"an unknown tag inside an array",
       "/a\0\0,[x]\0\0\0\0"s,
       "unsupported osc type: [",
       {"unsupported osc type: [\n"}},
      {"arrays in a bundle, and a NaN inside one",
       Bundle({"/a\0\0,[f]\0\0\0\0\x7F\xC0\0\0"s, "/b\0\0,[[s]S]\0\0\0x\0\0\0y\0\0\0"s}),
       "unsupported osc type: [",
       {"unsupported osc type: [\n"}},
      // Bundles.
      {"bundle", Bundle({"/a\0\0"s, Bundle({"/b\0\0,i\0\0\0\0\0\x02"s}), "/c\0\0,T\0\0"s}), ""},
      {"nested to the limit", Nested(kMaxBundleDepth, "/\0\0\0"s), ""},
      {"nested past the limit", Nested(kMaxBundleDepth + 1, "/\0\0\0"s),
       "bundle nesting is deeper than 128 levels"},
      {"header and time tag alone", Bundle({}), "bundle has to be at least 20 bytes"},
      {"header too long", "#bundles\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\x04"s,
       "bundle must start with #bundle string"},
      {"element of size 0", Bundle({""}), "bundle contents does not look a bundle or message"},
      {"element neither / nor #", Bundle({"x\0\0\0"s}),
       "bundle contents does not look a bundle or message"},
      {"bytes after the last element", Bundle({"/a\0\0"s}) + "\0\0"s,
       "int data must be at least 4 bytes large"},
      {"element larger than the bundle", Bundle({"/a\0\0"s}).substr(0, 22),
       "bundle doesn't have enough bytes for the content size it specifies"},
      {"negative element", Bundle({}) + "\xFF\xFF\xFF\xFC/a\0\0"s,
       "bundle element size must not be negative"},
      {"short nested bundle", Bundle({"#bundle\0\0\0\0\0\0\0\0\0"s}),
       "bundle has to be at least 20 bytes"},
      {"nested header wrong", Bundle({"#bundlf\0\0\0\0\0\0\0\0\0\0\0\0\x04/\0\0\0"s}),
       "bundle must start with #bundle string"},
      {"an error deep inside, after good elements",
       Bundle({"/a\0\0"s, Nested(3, "/b\0\0,ix\0\0\0\0\0"s), "/c\0\0,S\0\0"s}),
       "unsupported osc type: x",
       {"unsupported osc type: x\n"}},
      {"a good element after a failing one is never read",
       Bundle({"/a\0\0,i\0\0"s, "/c\0\0,S\0\0"s}), "int data must be at least 4 bytes large"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The view refers to these bytes instead of copying them, so they have to stay alive until its
    // walk and JSON are done.
    const Bytes in = B(row.in);
    // The row's expectations are those of the core tags; with all of them, only agreement.
    for (const OSCTypeSet types : {OSCTypeSet::kCore, OSCTypeSet::kAll}) {
      SCOPED_TRACE(types == OSCTypeSet::kCore ? "core tags" : "all tags");
      const bool core = types == OSCTypeSet::kCore;
      // Both decoders write to the one shared capture, so it is emptied before each; otherwise the
      // second list would begin with the first decoder's lines.
      lines().clear();
      auto owned = PacketFromBytes(in, types);
      // Has to be a copy, as the next clear empties the captured list.
      const std::vector<std::string> ownedLines = lines();
      lines().clear();
      auto view = PacketView::FromBytes(in, types);
      EXPECT_EQ(lines(), ownedLines);
      if (core) {
        EXPECT_EQ(lines(), row.lines);
      }
      if (core && !row.error.empty()) {
        test::ExpectError(owned, row.error);
      } else if (core) {
        ASSERT_TRUE(owned.has_value()) << owned.error().text;
      }
      // Stops the test on a mismatch, because everything below reads a value or an error from both
      // results on the strength of one check.
      ASSERT_EQ(view.has_value(), owned.has_value());
      if (!owned) {
        EXPECT_EQ(view.error(), owned.error());
        PacketView unused;
        PacketView::Failure failure;
        // Read reports through its failure argument what FromBytes returns as an Error; after
        // conversion the two must be equal.
        ASSERT_FALSE(PacketView::Read(in, unused, failure, types));
        EXPECT_EQ(failure.ToError(), owned.error());
        continue;
      }
      std::vector<std::string> ownedWalk;
      // The null pointer stands for no surrounding bundle, which makes a lone message start with
      // "-".
      WalkOwned(*owned->value, nullptr, ownedWalk);
      EXPECT_EQ(WalkView(*view), ownedWalk);
      // The JSON form from the view is the owned model's, byte for byte, or fails alike.
      auto ownedJSON = ToJSON(*owned->value);
      // Decoding can succeed where JSON fails, since a float may hold a value that JSON has no
      // number for.
      auto viewJSON = ToJSON(*view);
      ASSERT_EQ(viewJSON.has_value(), ownedJSON.has_value());
      // One comparison serves both outcomes: the texts if the conversions succeeded, the error
      // texts if they failed. The assertion before it rules out a mix.
      EXPECT_EQ(viewJSON ? *viewJSON : viewJSON.error().text,
                ownedJSON ? *ownedJSON : ownedJSON.error().text);
    }
  }
}

// Pieces of any size join to the whole form; a message with no JSON form gives no piece.
TEST(PacketView, JSONInPiecesJoinsToTheWhole) {
  // Joins the pieces in the order they arrive; the count tells whether any was written at all.
  struct Collect : JSONPieces {
    void Write(std::string_view piece) override {
      joined += piece;
      ++count;
    }
    std::string joined;
    int count = 0;
  };
  const Bytes in = B("/a\0\0,sTifb\0\0\0a\"b\0\0\0\0\x07\x3F\0\0\0\0\0\0\x02\xFF\xFE\0\0"s);
  auto view = PacketView::FromBytes(in);
  ASSERT_TRUE(view.has_value()) << view.error().text;
  std::string whole;
  ASSERT_TRUE(AppendJSON(view->Message(), whole));
  // The bound is a ceiling, not the exact size, hence the comparison with "at most".
  EXPECT_LE(whole.size(), JSONSizeBound(view->Message()));
  for (std::size_t pieceSize : {1, 7, 40, 1000}) {
    SCOPED_TRACE(pieceSize);
    Collect pieces;
    std::string rest;
    ASSERT_TRUE(AppendJSON(view->Message(), rest, pieces, pieceSize));
    // The last part is not sent as a piece but stays in the string, so a caller has to add it
    // after the pieces to get the whole form.
    EXPECT_EQ(pieces.joined + rest, whole);
    // Pieces appear once the form is longer than the piece size; a form that fits stays entirely
    // in the string.
    EXPECT_EQ(pieces.count > 0, pieceSize < whole.size());
  }
  // Strings and blobs longer than a run go out a run at a time; every UTF-8 sequence, and every
  // byte that is none, escapes as in the whole, wherever a run ends.
  std::string text;
  // Each round adds 16 bytes: characters of one, two, three and four bytes, four stray
  // continuation bytes, an 0xFF and a "<". After 93750 rounds the text is exactly 1500000 bytes,
  // and the varied lengths let a run end inside a sequence.
  while (text.size() < 1500000)
    text += "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\x80\x80\x80\x80\xFF<";
  std::string blob(200003, '\x5A');
  // The padding formula gives one to four zero bytes, so the string is terminated even when its
  // length is a multiple of 4, as here. The blob's 200003 bytes leave a remainder of 3, so one
  // zero byte completes them.
  const std::string big = "/big\0\0\0\0,sb\0"s + text + std::string(4 - text.size() % 4, '\0') +
                          BigEndian32(static_cast<std::uint32_t>(blob.size())) + blob + "\0"s;
  const Bytes bigBytes = B(big);
  auto bigView = PacketView::FromBytes(bigBytes);
  ASSERT_TRUE(bigView.has_value()) << bigView.error().text;
  std::string bigWhole;
  ASSERT_TRUE(AppendJSON(bigView->Message(), bigWhole));
  Collect bigPieces;
  std::string bigRest;
  ASSERT_TRUE(AppendJSON(bigView->Message(), bigRest, bigPieces, 4096));
  EXPECT_EQ(bigPieces.joined + bigRest, bigWhole);
  // Looks at capacity, which shows the room the string was given even if little text is left in
  // it. The whole form is longer than the 1500000 bytes of text, so staying below 1048576 means it
  // was never gathered here.
  EXPECT_LT(bigRest.capacity(), std::size_t{1} << 20) << "the room grew with the values";

  // The float's bits, 0x7F800000, are positive infinity, which JSON numbers cannot express. Two
  // values that do have a form come before it.
  const Bytes nan = B("/a\0\0,TTf\0\0\0\0\x7F\x80\0\0"s);
  auto infinite = PacketView::FromBytes(nan);
  ASSERT_TRUE(infinite.has_value());
  Collect pieces;
  std::string rest;
  EXPECT_FALSE(AppendJSON(infinite->Message(), rest, pieces, 1));
  // Even with a piece size of 1, the values ahead of the infinity must not have gone out, so a
  // receiver is never left with the start of a form that then fails.
  EXPECT_EQ(pieces.count, 0);
  EXPECT_TRUE(rest.empty());
}

TEST(PacketView, ReadsArgumentsInPlace) {
  // The address and the type tags fill 8 bytes each, so the string starts at offset 16. The blob's
  // size follows at 20, its data at 24 and the int at 28.
  const Bytes in = B("/mix\0\0\0\0,sbi\0\0\0\0a<b\0\0\0\0\x03\1\2\3\0\xFF\xFF\xFF\xF9"sv);
  auto view = PacketView::FromBytes(in);
  ASSERT_TRUE(view.has_value());
  ASSERT_TRUE(view->IsMessage());
  const MessageView m = view->Message();
  EXPECT_EQ(m.Address(), "/mix");
  EXPECT_EQ(m.TypeTags(), "sbi");
  auto arg = m.begin();
  EXPECT_EQ((*arg).String(), "a<b");
  // Comparing addresses, not contents, shows that the string lies in the input buffer and was not
  // copied.
  EXPECT_EQ((*arg).String().data(), reinterpret_cast<const char*>(in.data() + 16));
  ++arg;
  EXPECT_EQ((*arg).Blob().data(), in.data() + 24);
  EXPECT_EQ((*arg).Blob().size(), 3u);
  ++arg;
  EXPECT_EQ((*arg).Int32(), -7);
  // The step past the third argument must land on end, or a range loop over the message would run
  // on.
  EXPECT_EQ(++arg, m.end());
}

TEST(PacketView, MessagesWalksEveryMessageWithItsInnermostTimeTag) {
  const Bytes in = B(Bundle({"/a\0\0"s, Bundle({"/b\0\0"s}), "/c\0\0"s}));
  auto view = PacketView::FromBytes(in);
  ASSERT_TRUE(view.has_value());
  std::vector<std::string> seen;
  Messages messages(*view);
  // Uses the iterator directly because a range loop would give the messages but not the walk
  // behind them.
  for (auto it = messages.begin(); it != messages.end(); ++it) {
    // The helper gives both bundles the same time tag, so depth tells them apart: it is 1 at /a, 2
    // at /b and back to 1 at /c once the inner bundle has ended.
    seen.push_back(std::string(it->Address()) + "@" + std::to_string(it.Walk().Depth()));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"/a@1", "/b@2", "/c@1"}));
}

}  // namespace
}  // namespace osc

// libFuzzer target for everything the plug-in reads from its peer: WebSocket frames and the
// joining of fragments, hub records, and the parameter text readers.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>

#include "json_text.h"
#include "ws_codec.h"

namespace vkplugin {

namespace {

void FuzzFrames(std::string_view bytes) {
  std::size_t offset = 0;
  // Serves the input like a socket: 10 bytes read 4 at a time give 4, 4, 2 and then 0, the end of
  // the stream.
  const vkws::ReadFn read = [&](void* buffer, std::size_t size) -> long {
    const std::size_t n = std::min(size, bytes.size() - offset);
    std::memcpy(buffer, bytes.data() + offset, n);
    offset += n;
    return static_cast<long>(n);
  };
  // Messages and single frames share a limit of 65536 bytes, which keeps memory use small.
  vkws::MessageAssembler assembler(1 << 16);
  vkws::Frame frame;
  while (vkws::ReadFrame(read, frame, 1 << 16) == vkws::ReadResult::kFrame) {
    // Any event but a complete message just moves on to the next frame, so the assembler is also
    // fed after a protocol error.
    if (assembler.Feed(frame) != vkws::MessageAssembler::Event::kMessage) continue;
    for (const auto record : vkws::SplitRecords(assembler.message())) {
      const std::size_t at = record.find("\"arguments\":[");
      // Without an arguments array the extraction starts at the record's beginning, so it also
      // meets text of any shape.
      std::size_t position = at == std::string_view::npos ? 0 : at;
      for (int i = 0; i < 3; ++i) ExtractJsonString(record, position);
    }
  }
}

void FuzzReaders(std::string_view json, std::string_view key) {
  JsonStringValue(json, key);
  JsonObjectValue(json, key);
  JsonNumberValue(json, key, 0);
  JsonBoolValue(json, key, false);
  std::string text;
  double number = 0;
  JsonQuotedSpan(json, key, text);
  JsonNullableString(json, key, text);
  // These two exceptions are accepted outcomes for a malformed number; any other escapes and
  // counts as a finding.
  try {
    JsonTrimmedNumber(json, key, number);
  } catch (const std::invalid_argument&) {
  } catch (const std::out_of_range&) {
  }
  try {
    JsonLooseNumber(json, key, number);
  } catch (const std::invalid_argument&) {
  } catch (const std::out_of_range&) {
  }
  ScanIntegerField(json, key);
  ScanStringField(json, key);
  // The escaper's output must always unescape to its input.
  const std::string escaped = EscapeJsonString(json);
  if (UnescapeJsonString(escaped) != json) __builtin_trap();
  // Raw input can hold broken escapes that the escaper would not produce.
  UnescapeJsonString(json);
  UnescapeSimple(json);
}

}  // namespace

}  // namespace vkplugin

// libFuzzer calls its target by this name.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The first byte is the selector, and size - 1 would wrap round on empty input.
  if (size == 0) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] & 1) {
    vkplugin::FuzzFrames(input);
  } else {
    // The low bit chose the target, and the other seven give a key length of 0 to 127, cut to the
    // input. A first byte of 6 means a 3-byte key, with the rest as JSON.
    const std::size_t key_length = std::min<std::size_t>(data[0] >> 1, input.size());
    vkplugin::FuzzReaders(input.substr(key_length), input.substr(0, key_length));
  }
  return 0;
}

// RIFF/WAVE sound files read into audio Arrays and written from them: PCM of
// 2 to 64 bits, Microsoft ADPCM (read only) and IEEE float, our own code,
// byte by byte through the stream (the caller holds IoLock).
#include <cfloat>
#include <cstring>
#include <memory>
#include <vector>

#include "builtins/builtin_cases.h"
#include "builtins/builtins.h"
#include "eval/errors.h"
#include "media/media.h"
#include "numbers/numbers.h"
#include "rtable/rtable.h"
#include "simplify/simplify.h"

namespace {

constexpr char kMsgRiffExpected[] = "WAVE Error: \"RIFF\" expected in first four bytes";
constexpr char kMsgWaveExpected[] = "WAVE Error: \"WAVE\" expected after length field";
constexpr char kMsgEndOfFile[] = "WAVE Error: unexpected end of file";
constexpr char kMsgFmtTooShort[] = "WAVE Error: `fmt ` chunk is too short (%1 bytes)";
constexpr char kMsgSubFormat[] =
    "WAVE Error: unsupported sub-format %1; only PCM (1), ADPCM (2), and FLOAT32 (3) are currently supported";
constexpr char kMsgZeroChannels[] = "WAVE Error: file has zero audio channels";
constexpr char kMsgZeroRate[] = "WAVE Error: file specifies zero samples per second";
constexpr char kMsgMaxBits[] = "WAVE Error: maximum bits per sample is %1 but file has %2";
constexpr char kMsgMinBits[] = "WAVE Error: bits per sample must be at least 2, but file has %1";
constexpr char kMsgFloatBits[] = "WAVE Error: IEEE float samples must have 32 or 64 bits, but file has %1";
constexpr char kMsgAdpcmFmtShort[] = "WAVE Error: ADPCM `fmt ` chunk is too short (%1 bytes)";
constexpr char kMsgAdpcmChannels[] = "WAVE Error: ADPCM sub-format must have 1 or 2 channels, but file has %1";
constexpr char kMsgAdpcmPairs[] = "WAVE Error: number of ADPCM coefficients must be between 7 and 255, but file has %1";
constexpr char kMsgAdpcmPairsCut[] = "WAVE Error: end of ADPCM `fmt ` chunk with %1 coefficients remaining";
constexpr char kMsgAdpcmBlockAlign[] = "WAVE Error: ADPCM block align is zero";
constexpr char kMsgAdpcmPredictor[] = "WAVE Error: ADPCM predictor %1 is out of range";
constexpr char kMsgIgnoringChunk[] = "ignoring WAVE file `%1` chunk";
constexpr char kMsgNoData[] = "WAVE Error: no `data` chunk found";
constexpr char kMsgDataBeforeFmt[] = "WAVE Error: `data` chunk encountered before `fmt ` chunk";
constexpr char kMsgLengthMismatch[] = "WAVE Error: length mismatch, length=%1 channels=%2 bytes-per-sample=%3";
constexpr char kMsgChannelPast[] = "WAVE Error: channel %1 selected but file has %2 channels";
constexpr char kMsgOutsideMapping[] = "one or more samples was outside the range -%1..%2 implied by the mapping mode";
constexpr char kMsgLowerTooLarge[] = "integer too large in sample range lower bound";
constexpr char kMsgUpperTooLarge[] = "integer too large in sample range upper bound";
constexpr char kMsgLowerBound[] = "sample range lower bound must be at least 1";
constexpr char kMsgChannelSet[] = "only channels 1 to 64 are supported in channel selection set";
constexpr char kMsgOrder[] = "unrecognized order option";
constexpr char kMsgAudioToRead[] =
    "dense Vector, 1-dimensional Array, or rectangular N x C Array or Matrix of float[8], with two or three "
    "attributes (sample rate, bits per second, and format) required to read an audio file";
constexpr char kMsgVectorSize[] = "%1-element Vector or %2x1 Array or Matrix required to read %3";
constexpr char kMsgMatrixSize[] = "%1x%2 Array or Matrix required to read %3";

constexpr char kMsgAudioToWrite[] =
    "dense Vector, 1-dimensional Array, or rectangular N x C Array or Matrix of float[8], with two or three "
    "attributes (sample rate, bits per second, and format) to write an audio file";
constexpr char kMsgRate[] = "WAVE sample rate attribute must be in range 1..4294967295 (1Hz to 4.3GHz)";
constexpr char kMsgFormat[] = "WAVE format attribute must be either 1 (PCM), 2 (ADPCM), or 3 (IEEE_FLOAT)";
constexpr char kMsgAdpcmOutput[] =
    "ADPCM output is not supported; %1-bit decoded ADPCM data will be written as 16-bit PCM";
constexpr char kMsgFloatOutBits[] = "WAVE bits-per-sample for IEEE_FLOAT format must be 32 or 64";
constexpr char kMsgPcmOutBits[] = "WAVE bits-per-sample for PCM format must be in range 2..32";
constexpr char kMsgTooLong[] = "audio data too long for a WAVE file";
constexpr char kMsgClipped[] = "one or more samples could not be represented in the range %1..%2 and were clipped";

constexpr int kFormatPcm = 1, kFormatAdpcm = 2, kFormatFloat = 3;
constexpr int kMaxChannelSelection = 64;
constexpr uint64_t kMaxU32 = 0xFFFFFFFFu;
// Bytes of samples read with one fread.
constexpr size_t kReadBufferBytes = 1 << 16;
// Bytes gathered before each fwrite of the samples.
constexpr size_t kWriteBufferBytes = 1 << 16;

const int kAdpcmAdaptation[16] = {230, 230, 230, 230, 307, 409, 512, 614, 768, 614, 512, 409, 307, 230, 230, 230};

enum class Mapping { kDefault, kMin, kMax };

Mapping MappingOf(DAG mapping) {
  if (mapping != nullptr && IsNameText(mapping, "min")) return Mapping::kMin;
  if (mapping != nullptr && IsNameText(mapping, "max")) return Mapping::kMax;
  return Mapping::kDefault;
}

// ---- Reading bytes ----
// The stream and, when it can seek, where it ends: sizes from the file are
// measured against what is left before anything is allocated for them.
struct WaveInput {
  FILE *f;
  bool seekable = false;
  int64_t end = 0;
};

void InitWaveInput(WaveInput *in, FILE *f) {
  in->f = f;
  off_t here = ftello(f);
  if (here < 0 || fseeko(f, 0, SEEK_END) != 0) return;
  off_t end = ftello(f);
  if (fseeko(f, here, SEEK_SET) != 0) KernelException(kMsgEndOfFile);
  in->seekable = end >= here;
  in->end = int64_t(end);
}

// The bytes left in a seekable stream (INT64_MAX when it cannot tell).
int64_t BytesLeft(const WaveInput &in) {
  if (!in.seekable) return INT64_MAX;
  off_t here = ftello(in.f);
  return here < 0 ? INT64_MAX : (in.end > here ? in.end - int64_t(here) : 0);
}

inline unsigned ReadWaveByte(const WaveInput &in) {
  int c = getc_unlocked(in.f);
  if (c == EOF) KernelException(kMsgEndOfFile);
  return unsigned(c);
}

uint32_t ReadWaveU16(FILE *stream) {
  int a = getc_unlocked(stream), b = getc_unlocked(stream);
  if (a == EOF || b == EOF) KernelException(kMsgEndOfFile);
  return uint32_t(a) | uint32_t(b) << 8;
}

uint32_t ReadWaveU32(FILE *stream) {
  uint32_t lo = ReadWaveU16(stream);
  return lo | ReadWaveU16(stream) << 16;
}

// Skips n bytes, stopping at the end of the file: a chunk length is only a
// claim, and seeking past the end would let the next read start nowhere.
void SkipWaveBytes(const WaveInput &in, int64_t n) {
  if (n <= 0) return;
  if (in.seekable) {
    int64_t step = n < BytesLeft(in) ? n : BytesLeft(in);
    if (fseeko(in.f, off_t(step), SEEK_CUR) == 0) return;
  }
  while (n-- > 0 && getc_unlocked(in.f) != EOF) {
  }
}

// ---- ADPCM ----
struct AdpcmChannel {
  unsigned predictor = 0;
  int delta = 0;  // a u16 in the file, kept to at least 16 once adapted
  int s1 = 0, s2 = 0;
};

struct AdpcmPair {
  int c1, c2;
};

// A header's delta (up to 65535) grows by up to 3 a nibble; kept below 2^31
// so that it and the sums below stay exact (only files whose steps have long
// left the 16-bit range ever reach the limit).
constexpr int64_t kMaxAdpcmDelta = INT32_MAX;

int DecodeAdpcmNibble(AdpcmChannel *state, unsigned nibble, const AdpcmPair &pair) {
  // The prediction rounds down, as the encoders that made the files do
  // (an arithmetic shift, not a division toward zero).
  int64_t sum = int64_t(pair.c1) * state->s1 + int64_t(pair.c2) * state->s2;
  int64_t p = sum >= 0 ? sum / 256 : -((-sum + 255) / 256);
  state->s2 = state->s1;
  p += int64_t(nibble >= 8 ? int(nibble) - 16 : int(nibble)) * state->delta;
  int64_t delta = int64_t(state->delta) * kAdpcmAdaptation[nibble & 15] / 256;
  state->delta = int(delta < 16 ? 16 : delta > kMaxAdpcmDelta ? kMaxAdpcmDelta : delta);
  if (p < -32768) p = -32768;
  if (p > 32767) p = 32767;
  state->s1 = int(p);
  return int(p);
}

// ---- Where decoded samples go ----
// Frames lo..hi-1 of the selected channels, into the Array's element data in
// its own order, or (a stream that cannot tell its length) gathered frame by
// frame and copied into the Array once the chunk has been read, so that no
// header claim makes us allocate what the input never delivers.
struct SampleSink {
  int64_t lo = 0, hi = 0, n = 0;  // n = hi - lo frames stored
  int64_t k = 1;                  // selected channels
  uint64_t mask = 0;              // selected channels
  bool allChannels = true;        // no channel set
  bool cOrder = false;
  double *data = nullptr;  // null while gathering
  std::vector<double> gathered;
  int64_t t = 0;      // the frame being decoded
  int channel = 0;    // its next channel
  int64_t stored = 0; // values stored in this frame so far
  int channels = 1;

  [[gnu::noinline]] void Gather(double v) { gathered.push_back(v); }
  [[gnu::always_inline]] void Put(double v) {
    if (t >= lo && t < hi && (allChannels || (channel < 64 && ((mask >> channel) & 1)))) {
      if (data == nullptr)
        Gather(v);
      else if (cOrder)
        data[(t - lo) * k + stored] = v;
      else
        data[stored * n + (t - lo)] = v;
      stored++;
    }
    if (++channel == channels) {
      channel = 0;
      stored = 0;
      t++;
    }
  }
};

struct WaveFormat {
  bool seen = false;
  unsigned tag = 0, channels = 0, blockAlign = 0, bits = 0, bytes = 0;
  uint32_t rate = 0;
  unsigned samplesPerBlock = 0;
  std::vector<AdpcmPair> pairs;
};

void ReadFmtChunk(const WaveInput &in, uint32_t length, WaveFormat *fmt) {
  if (length < 16) KernelException(kMsgFmtTooShort, Newint(length));
  FILE *f = in.f;
  fmt->tag = ReadWaveU16(f);
  fmt->channels = ReadWaveU16(f);
  fmt->rate = ReadWaveU32(f);
  ReadWaveU32(f);
  fmt->blockAlign = ReadWaveU16(f);
  fmt->bits = ReadWaveU16(f);
  int64_t left = int64_t(length) - 16;
  if (fmt->tag != kFormatPcm && fmt->tag != kFormatAdpcm && fmt->tag != kFormatFloat)
    KernelException(kMsgSubFormat, Newint(fmt->tag));
  if (fmt->channels == 0) KernelException(kMsgZeroChannels);
  if (fmt->rate == 0) KernelException(kMsgZeroRate);
  fmt->bytes = (fmt->bits + 7) / 8;
  if (fmt->bytes > 8) KernelException(kMsgMaxBits, Newint(64), Newint(fmt->bits));
  if (fmt->bits < 2) KernelException(kMsgMinBits, Newint(fmt->bits));
  if (fmt->tag == kFormatFloat && fmt->bits != 32 && fmt->bits != 64) KernelException(kMsgFloatBits, Newint(fmt->bits));
  fmt->pairs.clear();
  if (fmt->tag == kFormatAdpcm) {
    if (length < 22) KernelException(kMsgAdpcmFmtShort, Newint(length));
    if (fmt->channels != 1 && fmt->channels != 2) KernelException(kMsgAdpcmChannels, Newint(fmt->channels));
    ReadWaveU16(f);
    fmt->samplesPerBlock = ReadWaveU16(f);
    unsigned count = ReadWaveU16(f);
    left -= 6;
    if (count < 7 || count > 255) KernelException(kMsgAdpcmPairs, Newint(count));
    for (unsigned i = 0; i < count; i++) {
      if (left < 4) KernelException(kMsgAdpcmPairsCut, Newint(count - i));
      int c1 = int16_t(ReadWaveU16(f)), c2 = int16_t(ReadWaveU16(f));
      fmt->pairs.push_back({c1, c2});
      left -= 4;
    }
    // Blocks are counted and stepped by their align.
    if (fmt->blockAlign == 0) KernelException(kMsgAdpcmBlockAlign);
  }
  SkipWaveBytes(in, left);
  fmt->seen = true;
}

// The frames one ADPCM block of r bytes decodes to: none when it cannot hold
// its header, else the two header frames and a frame per channel's nibbles,
// at most samples-per-block.
int64_t AdpcmBlockFrames(int64_t r, const WaveFormat &fmt) {
  int64_t s = fmt.samplesPerBlock, c = fmt.channels;
  if (r < 7 * c) return 0;
  int64_t frames = 2 + 2 * (r - 7 * c) / c;
  return frames < s ? frames : s;
}

// The frames a data chunk of length bytes is counted to hold when no "fact"
// gave the number.
int64_t AdpcmFramesCounted(int64_t length, const WaveFormat &fmt) {
  return (length / fmt.blockAlign) * fmt.samplesPerBlock + AdpcmBlockFrames(length % fmt.blockAlign, fmt);
}

// The frames its bytes can really decode to: a promise beyond that would
// have us allocate for samples the file never holds.
int64_t AdpcmFramesIn(int64_t length, const WaveFormat &fmt) {
  return (length / fmt.blockAlign) * AdpcmBlockFrames(fmt.blockAlign, fmt) +
         AdpcmBlockFrames(length % fmt.blockAlign, fmt);
}

void DecodePcm(const WaveInput &in, int64_t length, const WaveFormat &fmt, int64_t frames, Mapping mode,
               SampleSink *sink) {
  const unsigned b = fmt.bits, bytes = fmt.bytes;
  // The largest positive sample as it sits in its container.
  const uint64_t j = ((uint64_t(1) << (b - 1)) - 1) << (8 * bytes - b);
  const double p = mode == Mapping::kMin ? double(j) + 1 : double(j);
  const double q = mode == Mapping::kMax ? double(j) : double(j) + 1;
  const bool isFloat = fmt.tag == kFormatFloat;
  bool outside = false;
  int64_t left = length;
  // Whole samples at a time, a block of them per read (the chunk holds whole
  // frames, all of them wanted).
  const int64_t blockBytes = int64_t(kReadBufferBytes / bytes) * bytes;
  std::unique_ptr<unsigned char[]> buffer(new unsigned char[size_t(blockBytes)]);
  // The value of one container u (its bytes as a little-endian integer).
  auto sample = [&](uint64_t u) {
    double v;
    if (bytes == 1) {
      int d = int(u) - 128;
      v = d >= 0 ? d / p : double(int64_t(d) | ~int64_t(j)) / q;
    } else if (isFloat) {
      if (b == 32) {
        uint32_t w = uint32_t(u);
        float x;
        memcpy(&x, &w, 4);
        v = x;
      } else {
        memcpy(&v, &u, 8);
      }
    } else if (((u >> (8 * bytes - 1)) & 1) == 0) {
      v = double(u) / p;
    } else {
      v = double(int64_t(u | ~j)) / q;
    }
    return v;
  };
  // Containers of one or two bytes take every value from a table made once:
  // a division per sample would be most of the read.
  std::vector<double> table;
  if (!isFloat && bytes <= 2 && length >= (int64_t(1) << (8 * bytes))) {
    table.resize(size_t(1) << (8 * bytes));
    for (uint64_t u = 0; u < table.size(); u++) table[u] = sample(u);
  }
  while (sink->t < frames && left >= int64_t(bytes)) {
    int64_t want = (left / bytes) * bytes;
    if (want > blockBytes) want = blockBytes;
    size_t got = fread(buffer.get(), 1, size_t(want), in.f);
    const unsigned char *at = buffer.get(), *end = at + (got / bytes) * bytes;
    if (!table.empty()) {
      for (; at < end; at += bytes) {
        unsigned u = bytes == 1 ? at[0] : unsigned(at[0]) | unsigned(at[1]) << 8;
        double v = table[u];
        if (v < -1.0) outside = true;
        sink->Put(v);
      }
    }
    for (; at < end; at += bytes) {
      uint64_t u = 0;
      for (unsigned i = 0; i < bytes; i++) u |= uint64_t(at[i]) << (8 * i);
      double v = sample(u);
      if (!isFloat && v < -1.0) outside = true;
      sink->Put(v);
    }
    left -= int64_t(got);
    if (int64_t(got) < want) KernelException(kMsgEndOfFile);
  }
  SkipWaveBytes(in, left);
  if (outside)
    KernelWarning(2, kMsgOutsideMapping, Newint(int64_t(q)), Newint(int64_t(p)));
}

inline double AdpcmValue(int s) { return s >= 0 ? s / 32767.0 : s / 32768.0; }

void DecodeAdpcm(const WaveInput &in, int64_t length, const WaveFormat &fmt, int64_t frames, SampleSink *sink) {
  const int c = int(fmt.channels);
  const int64_t align = fmt.blockAlign, perBlock = fmt.samplesPerBlock;
  int64_t left = length;
  FILE *f = in.f;
  AdpcmChannel state[2];
  while (left > 0 && sink->t < frames) {
    // A block never reads past its own bytes: its nibbles end with it.
    int64_t block = left < align ? left : align;
    left -= block;
    if (block < 7 * c) {  // cut inside its header: no frames
      SkipWaveBytes(in, block);
      break;
    }
    for (int i = 0; i < c; i++) {
      state[i].predictor = ReadWaveByte(in);
      if (state[i].predictor >= fmt.pairs.size()) KernelException(kMsgAdpcmPredictor, Newint(state[i].predictor));
    }
    for (int i = 0; i < c; i++) state[i].delta = int(ReadWaveU16(f));
    for (int i = 0; i < c; i++) state[i].s1 = int16_t(ReadWaveU16(f));
    for (int i = 0; i < c; i++) state[i].s2 = int16_t(ReadWaveU16(f));
    block -= 7 * c;
    if (perBlock > 0)
      for (int i = 0; i < c && sink->t < frames; i++) sink->Put(AdpcmValue(state[i].s2));
    if (perBlock > 1)
      for (int i = 0; i < c && sink->t < frames; i++) sink->Put(AdpcmValue(state[i].s1));
    const int64_t nibbles = perBlock > 2 ? int64_t(c) * (perBlock - 2) : 0;
    int64_t done = 0;
    while (done < nibbles && block > 0 && sink->t < frames) {
      unsigned byte = ReadWaveByte(in);
      block--;
      sink->Put(AdpcmValue(DecodeAdpcmNibble(&state[0], byte >> 4, fmt.pairs[state[0].predictor])));
      if (++done >= nibbles || (sink->channel == 0 && sink->t >= frames)) break;
      AdpcmChannel &last = state[c - 1];
      sink->Put(AdpcmValue(DecodeAdpcmNibble(&last, byte & 15, fmt.pairs[last.predictor])));
      done++;
    }
    SkipWaveBytes(in, block);
  }
  SkipWaveBytes(in, left);
}

struct WaveOptions {
  int64_t lo = 0, hi = INT64_MAX;
  uint64_t mask = 0;
  bool haveMask = false;
  int order = RTABLE_FORTRAN;
  Mapping mode = Mapping::kDefault;
};

bool IsAbsentEnd(DAG x) {
  return x == nullptr || x == EmptyExpseq || (IsType(x, EXPSEQ) && DagLength(x) == 1);
}

WaveOptions ParseWaveOptions(DAG range, DAG channels, DAG mapping, DAG order) {
  WaveOptions o;
  if (range != nullptr) {
    DAG a = DagOp(range, 1), b = DagOp(range, 2);
    if (!IsAbsentEnd(a)) {
      if (!IsImmediate(a)) KernelException(kMsgLowerTooLarge);
      if (ImmediateValue(a) < 1) KernelException(kMsgLowerBound);
      o.lo = ImmediateValue(a) - 1;
    }
    if (!IsAbsentEnd(b) && !IsNameText(b, "infinity")) {
      if (!IsImmediate(b)) KernelException(kMsgUpperTooLarge);
      o.hi = ImmediateValue(b) < 0 ? 0 : ImmediateValue(b);
    }
  }
  if (channels != nullptr) {
    o.haveMask = true;
    DAG members = DagOp(channels, 1);
    for (Word i = 1; i < DagLength(members); i++) {
      DAG x = DagOp(members, i);
      if (!IsImmediate(x) || ImmediateValue(x) < 1 || ImmediateValue(x) > kMaxChannelSelection)
        KernelException(kMsgChannelSet);
      o.mask |= uint64_t(1) << (ImmediateValue(x) - 1);
    }
  }
  if (order != nullptr) {
    if (IsNameText(order, "C_order"))
      o.order = RTABLE_C;
    else if (!IsNameText(order, "Fortran_order"))
      KernelException(kMsgOrder);
  }
  o.mode = MappingOf(mapping);
  return o;
}

DAG NewAudioArray(int order, int64_t n, int64_t k) {
  RtableSettings settings;
  InitRtableSettings(&settings);
  settings.datatypeCode = RTABLE_FLOAT64;
  settings.datatypeExpr = MakeRtableDatatypeExpr(RTABLE_FLOAT64, nullptr, false);
  settings.order = order;
  settings.numDims = k == 1 ? 1 : 2;
  int64_t bounds[4] = {1, n, 1, k};
  // Cleared (mode 0): a "fact" count may promise frames the data never holds.
  return CreateRtable(&settings, nullptr, bounds, 0);
}

void CheckAudioForReading(DAG array, int64_t n, int64_t k, const char *name) {
  if (!IsType(array, RTABLE) || !RtableIsPlainRect(array) || RtableDatatypeCodeOf(array) != RTABLE_FLOAT64 ||
      RtableIsReadOnly(array) || RtableNumDims(array) < 1 || RtableNumDims(array) > 2)
    KernelException(kMsgAudioToRead);
  int dims = RtableNumDims(array);
  if (k == 1) {
    if (RtableExtent(array, 1) != n || (dims == 2 && RtableExtent(array, 2) != 1))
      KernelException(kMsgVectorSize, Newint(n), Newint(n), strinstall(name));
  } else if (dims != 2 || RtableExtent(array, 1) != n || RtableExtent(array, 2) != k) {
    KernelException(kMsgMatrixSize, Newint(n), Newint(k), strinstall(name));
  }
}

// One data chunk into the Array (given, or made here); answers the Array.
DAG ReadDataChunk(const WaveInput &in, uint32_t length, const WaveFormat &fmt, int64_t factFrames,
                  const WaveOptions &o, DAG array, const char *name) {
  if (!fmt.seen) KernelException(kMsgDataBeforeFmt);
  const int64_t frameBytes = int64_t(fmt.bytes) * fmt.channels;
  if (length % frameBytes != 0)
    KernelException(kMsgLengthMismatch, Newint(length), Newint(fmt.channels), Newint(fmt.bytes));
  if (o.haveMask && fmt.channels < kMaxChannelSelection && (o.mask >> fmt.channels) != 0) {
    int past = fmt.channels;
    while (((o.mask >> past) & 1) == 0) past++;
    KernelException(kMsgChannelPast, Newint(past + 1), Newint(fmt.channels));
  }
  int64_t frames;
  if (fmt.tag == kFormatAdpcm) {
    int64_t counted = factFrames >= 0 ? factFrames : AdpcmFramesCounted(length, fmt);
    int64_t capacity = AdpcmFramesIn(length, fmt);
    frames = counted < capacity ? counted : capacity;
  } else {
    frames = length / frameBytes;
  }
  SampleSink sink;
  sink.hi = o.hi < frames ? o.hi : frames;
  sink.lo = o.lo < sink.hi ? o.lo : sink.hi;
  sink.n = sink.hi - sink.lo;
  sink.k = o.haveMask ? __builtin_popcountll(o.mask) : fmt.channels;
  sink.mask = o.mask;
  sink.allChannels = !o.haveMask;
  sink.channels = int(fmt.channels);
  // The bytes the stored frames need must be in the file before the Array is
  // made for them; on a stream that cannot tell, the samples are gathered.
  bool gather = false;
  if (array != nullptr) {
    CheckAudioForReading(array, sink.n, sink.k, name);
  } else if (in.seekable) {
    int64_t left = BytesLeft(in);
    bool cut = fmt.tag == kFormatAdpcm ? frames > AdpcmFramesIn(left < length ? left : length, fmt)
                                          : int64_t(length) > left;
    if (cut) KernelException(kMsgEndOfFile);
    array = NewAudioArray(o.order, sink.n, sink.k);
  } else {
    gather = true;
  }
  if (!gather) {
    sink.data = static_cast<double *>(RtableData(array));
    sink.cOrder = RtableIsCOrder(array);
  }
  if (fmt.tag == kFormatAdpcm)
    DecodeAdpcm(in, length, fmt, frames, &sink);
  else
    DecodePcm(in, length, fmt, frames, o.mode, &sink);
  if (gather) {
    // Frames the data never held stay zero, as in a cleared Array.
    int64_t got = sink.k > 0 ? int64_t(sink.gathered.size()) / sink.k : 0;  // an empty channel set
    array = NewAudioArray(o.order, sink.n, sink.k);
    double *data = static_cast<double *>(RtableData(array));
    bool c = RtableIsCOrder(array);
    for (int64_t t = 0; t < got; t++)
      for (int64_t ch = 0; ch < sink.k; ch++)
        data[c ? t * sink.k + ch : ch * sink.n + t] = sink.gathered[size_t(t * sink.k + ch)];
  }
  return array;
}

}  // namespace

DAG ReadWAVE(FILE *stream, const char *name, DAG array, DAG range, DAG channels, DAG mapping, DAG order) {
  WaveOptions o = ParseWaveOptions(range, channels, mapping, order);
  WaveInput in;
  InitWaveInput(&in, stream);
  char id[5] = {0, 0, 0, 0, 0};
  if (fread(id, 1, 4, stream) != 4 || memcmp(id, "RIFF", 4) != 0) KernelException(kMsgRiffExpected);
  ReadWaveU32(stream);
  if (fread(id, 1, 4, stream) != 4 || memcmp(id, "WAVE", 4) != 0) KernelException(kMsgWaveExpected);
  WaveFormat fmt;
  int64_t factFrames = -1;  // no "fact" chunk yet
  bool haveData = false;
  while (fread(id, 1, 4, stream) == 4) {
    uint32_t length = ReadWaveU32(stream);
    if (memcmp(id, "fmt ", 4) == 0) {
      ReadFmtChunk(in, length, &fmt);
    } else if (memcmp(id, "fact", 4) == 0) {
      factFrames = ReadWaveU32(stream);
      SkipWaveBytes(in, int64_t(length) - 4);
    } else if (memcmp(id, "data", 4) == 0) {
      array = ReadDataChunk(in, length, fmt, factFrames, o, array, name);
      haveData = true;
    } else {
      KernelWarning(2, kMsgIgnoringChunk, strinstall(id));
      SkipWaveBytes(in, length);
    }
    // RIFF pads a chunk of odd length to an even one.
    if (length & 1) SkipWaveBytes(in, 1);
  }
  if (!haveData) KernelException(kMsgNoData);
  DAG attributes = new4(DagTypeBits(EXPSEQ), Newint(fmt.rate), Newint(fmt.bits), Newint(fmt.tag));
  SetRtableRingWord(array, kRtableAttributesWord, Word(Simplify(attributes, 1, CurrentThreadState())));
  return array;
}

namespace {

bool IsFiniteNumber(DAG x) {
  if (!IsRealNumberNode(x)) return false;
  return IsImmediate(x) || (!IsUndefinedNumber(x) && !IsInfinite(x));
}

// An attribute as the writer takes it: its float value + 0.1, truncated.
int64_t AttributeInteger(DAG x) { return TruncateClamped(FloatValue(x) + 0.1, INT64_MIN, INT64_MAX, 0); }

struct WaveWriter {
  FILE *f;
  unsigned char buffer[kWriteBufferBytes];
  size_t used = 0;
  void Flush() {
    if (used > 0) fwrite(buffer, 1, used, f);
    used = 0;
  }
  void Put(uint64_t value, unsigned bytes) {
    if (used + bytes > sizeof buffer) Flush();
    for (unsigned i = 0; i < bytes; i++) buffer[used++] = (unsigned char)(value >> (8 * i));
  }
  void PutId(const char *id) {
    for (int i = 0; i < 4; i++) Put((unsigned char)id[i], 1);
  }
};

}  // namespace

uint32_t WriteWAVE(FILE *stream, DAG array, DAG mapping) {
  if (!IsType(array, RTABLE) || !RtableIsPlainRect(array) || RtableDatatypeCodeOf(array) != RTABLE_FLOAT64 ||
      RtableNumDims(array) < 1 || RtableNumDims(array) > 2)
    KernelException(kMsgAudioToWrite);
  DAG attributes = RtableAttributes(array);
  if (attributes == nullptr || !IsType(attributes, EXPSEQ) || DagLength(attributes) < 3 || DagLength(attributes) > 4)
    KernelException(kMsgAudioToWrite);
  for (Word i = 1; i < DagLength(attributes); i++)
    if (!IsFiniteNumber(DagOp(attributes, i))) KernelException(kMsgAudioToWrite);
  int64_t rate = AttributeInteger(DagOp(attributes, 1));
  int64_t bits = AttributeInteger(DagOp(attributes, 2));
  int64_t format = DagLength(attributes) == 4 ? AttributeInteger(DagOp(attributes, 3)) : kFormatPcm;
  if (rate < 1 || rate > int64_t(kMaxU32)) KernelException(kMsgRate);
  if (format != kFormatPcm && format != kFormatAdpcm && format != kFormatFloat) KernelException(kMsgFormat);
  if (format == kFormatAdpcm) {
    KernelWarning(2, kMsgAdpcmOutput, Newint(bits));
    format = kFormatPcm;
    bits = 16;
  } else if (format == kFormatFloat) {
    if (bits != 32 && bits != 64) KernelException(kMsgFloatOutBits);
  } else if (bits < 2 || bits > 32) {
    KernelException(kMsgPcmOutBits);
  }
  const int64_t n = RtableExtent(array, 1), k = RtableNumDims(array) == 1 ? 1 : RtableExtent(array, 2);
  const unsigned b = unsigned(bits), bytes = (b + 7) / 8;
  // Both extents and bytes fit well inside 64 bits, but their product need not.
  const uint64_t align = uint64_t(k) * bytes;
  unsigned __int128 total = (unsigned __int128)uint64_t(n) * align + 36;
  if (total > kMaxU32) KernelException(kMsgTooLong);
  const uint32_t dataBytes = uint32_t(uint64_t(n) * align);

  auto out = std::make_unique<WaveWriter>();
  out->f = stream;
  out->PutId("RIFF");
  out->Put(dataBytes + 36u, 4);
  out->PutId("WAVE");
  out->PutId("fmt ");
  out->Put(16, 4);
  out->Put(uint64_t(format), 2);
  out->Put(uint64_t(k), 2);
  out->Put(uint64_t(rate), 4);
  out->Put(uint32_t(uint64_t(rate) * align), 4);
  out->Put(align, 2);
  out->Put(b, 2);
  out->PutId("data");
  out->Put(dataBytes, 4);

  const Mapping mode = MappingOf(mapping);
  // 2^(b-1) - 1, also for the 64-bit float containers, where the signed form would overflow.
  const int64_t v = int64_t((uint64_t(1) << (b - 1)) - 1);
  const double p = mode == Mapping::kMin ? double(v) + 1.0 : double(v);
  const double q = mode == Mapping::kMax ? double(v) : double(v) + 1.0;
  const unsigned shift = 8 * bytes - b;
  const double *data = static_cast<const double *>(RtableData(array));
  const bool cOrder = RtableIsCOrder(array);
  bool clipped = false;
  for (int64_t t = 0; t < n; t++) {
    for (int64_t c = 0; c < k; c++) {
      double x = data[cOrder ? t * k + c : c * n + t];
      if (format == kFormatFloat) {
        if (b == 64) {
          uint64_t u;
          memcpy(&u, &x, 8);
          out->Put(u, 8);
        } else {
          // Beyond the float range the nearest float is an infinity.
          float y = std::isfinite(x) && std::fabs(x) >= 0x1.ffffffp127 ? float(std::copysign(INFINITY, x)) : float(x);
          uint32_t u;
          memcpy(&u, &y, 4);
          out->Put(u, 4);
        }
        continue;
      }
      int64_t i;
      if (x < -1) {
        i = mode == Mapping::kMax ? -v : -(v + 1);
        clipped = true;
      } else if (x < 0) {
        i = int64_t(x * q - 0.5);
      } else if (x <= 1) {
        i = int64_t(x * p + 0.5);
        if (i > v) {
          i = v;
          clipped = true;
        }
      } else {  // above 1, or NaN
        i = v;
        clipped = true;
      }
      uint64_t sample = uint64_t(i) << shift;
      if (bytes == 1) sample = (sample + 128) & 0xFF;
      out->Put(sample, bytes);
    }
  }
  out->Flush();
  fflush(stream);
  if (ferror(stream)) KernelException(kMsgCouldNotWrite);
  if (clipped) KernelWarning(2, kMsgClipped, Newint(-(v + 1)), Newint(v));
  return dataBytes + 44u;
}

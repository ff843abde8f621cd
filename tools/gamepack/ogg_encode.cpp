// Ogg Vorbis data made to order for the ogg key: a sine encoded through
// libvorbisenc. Part of the tool only (see CMakeLists.txt).
#include <vorbis/vorbisenc.h>

#include <cmath>
#include <stdexcept>

#include "ogg_encode.h"

namespace gamepack {
namespace {

// The page's pointers refer to memory owned by the stream and stay valid only until its next call,
// so both parts are copied at once, header first.
void appendPage(Bytes& out, const ogg_page& page) {
  out.insert(out.end(), page.header, page.header + page.header_len);
  out.insert(out.end(), page.body, page.body + page.body_len);
}

}  // namespace

// Samples pass through the analysis state into blocks, blocks into packets, packets into pages,
// and pages into the result.
Bytes OggSine(int rate, double seconds, double hz, double amplitude, int channels) {
  vorbis_info info;
  vorbis_info_init(&info);
  // On refusal only info has been initialised, so it alone is cleared before the throw.
  if (vorbis_encode_init_vbr(&info, channels, rate, 0.5f) != 0) {
    vorbis_info_clear(&info);
    throw std::runtime_error("the Vorbis encoder refuses " + std::to_string(channels) + " channels at " +
                             std::to_string(rate) + " Hz");
  }
  vorbis_comment comment;
  vorbis_comment_init(&comment);
  vorbis_dsp_state dsp;
  vorbis_analysis_init(&dsp, &info);
  vorbis_block block;
  vorbis_block_init(&dsp, &block);
  ogg_stream_state stream;
  // The serial number only has to differ between streams sharing a file, and here there is one.
  ogg_stream_init(&stream, 1);

  Bytes out;
  ogg_packet header, commentHeader, codeHeader;
  vorbis_analysis_headerout(&dsp, &comment, &header, &commentHeader, &codeHeader);
  ogg_stream_packetin(&stream, &header);
  ogg_stream_packetin(&stream, &commentHeader);
  ogg_stream_packetin(&stream, &codeHeader);
  // Flushing forces out a partly filled page, so audio starts on a fresh page after the three
  // headers, as Vorbis in Ogg requires.
  ogg_page page;
  while (ogg_stream_flush(&stream, &page) != 0) appendPage(out, page);

  const long frames = std::lround(rate * seconds);
  const double step = 2.0 * M_PI * hz / rate;
  for (long done = 0;;) {
    // At 22050 Hz and 0.5 seconds there are 11025 frames: ten chunks of 1024, one of 785, then a
    // pass with n = 0 that ends the stream.
    long n = frames - done < 1024 ? frames - done : 1024;
    if (n > 0) {
      float** pcm = vorbis_analysis_buffer(&dsp, int(n));
      for (long i = 0; i < n; ++i) {
        // The phase comes from the absolute frame number, so the wave continues smoothly across
        // chunks.
        float v = float(amplitude * std::sin(step * double(done + i)));
        for (int c = 0; c < channels; ++c) pcm[c][i] = v;
      }
      done += n;
    }
    vorbis_analysis_wrote(&dsp, int(n > 0 ? n : 0));  // 0 marks the end
    // A chunk may complete no block or several, hence the loop.
    while (vorbis_analysis_blockout(&dsp, &block) == 1) {
      vorbis_analysis(&block, nullptr);
      vorbis_bitrate_addblock(&block);
      ogg_packet packet;
      while (vorbis_bitrate_flushpacket(&dsp, &packet) != 0) {
        ogg_stream_packetin(&stream, &packet);
        while (ogg_stream_pageout(&stream, &page) != 0) appendPage(out, page);
      }
    }
    // Leaving only here lets the end mark's last blocks drain into packets first; the flush below
    // then writes the unfilled page.
    if (n <= 0) break;
  }
  while (ogg_stream_flush(&stream, &page) != 0) appendPage(out, page);
  // Cleared in reverse order of setup, with info last because the analysis state refers to it.
  ogg_stream_clear(&stream);
  vorbis_block_clear(&block);
  vorbis_dsp_clear(&dsp);
  vorbis_comment_clear(&comment);
  vorbis_info_clear(&info);
  return out;
}

}  // namespace gamepack

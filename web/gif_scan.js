// What the page needs to know of a GIF before converting it, read from its bytes: whether it
// starts as a GIF does, its screen's size, whether its tables together hold more than 256
// colours and the largest image a disposal 3 saves (the three tell how large the canvas may grow,
// to refuse one larger than the browser allows before trying), and its images (for the frame
// slider). The walk is the program's: introducers
// one byte at a time, stray bytes passed over; it never reads past the bytes it is given.
'use strict';

const GifScan = (() => {
  const kImageSeparator = 0x2c;
  const kExtensionIntroducer = 0x21;
  const kTrailer = 0x3b;
  const kGraphicControlLabel = 0xf9;

  function isDigit(byte) {
    return byte >= 0x30 && byte <= 0x39;
  }
  function isLetter(byte) {
    return (byte >= 0x41 && byte <= 0x5a) || (byte >= 0x61 && byte <= 0x7a);
  }

  // The sub-blocks from at: where they end (after the terminator), or -1 when the bytes end first.
  function skipSubBlocks(bytes, at) {
    while (at < bytes.length) {
      const size = bytes[at];
      at += 1 + size;
      if (size === 0) return at;
    }
    return -1;
  }

  // Adds the colours of the table at bytes[at...] to a set, until it holds more than 256.
  function addColours(colours, bytes, at, count) {
    for (let i = 0; i < count && colours.size <= 256 && at + 3 * i + 2 < bytes.length; ++i) {
      const p = at + 3 * i;
      colours.add((bytes[p] << 16) | (bytes[p + 1] << 8) | bytes[p + 2]);
    }
  }

  // {gif, width, height, images, ended, colours, savedPixels}: gif is false for bytes that do not
  // start with a GIF signature and screen descriptor; ended is true when the trailer was found;
  // colours counts the distinct colours of all tables, up to 257; savedPixels is the largest
  // image that comes after a graphic control asking for disposal 3.
  function scan(bytes) {
    const result =
        {gif: false, width: 0, height: 0, images: 0, ended: false, colours: 0, savedPixels: 0};
    if (bytes.length < 13) return result;
    if (bytes[0] !== 0x47 || bytes[1] !== 0x49 || bytes[2] !== 0x46 || !isDigit(bytes[3]) ||
        !isDigit(bytes[4]) || !isLetter(bytes[5])) {
      return result;
    }
    result.gif = true;
    result.width = bytes[6] | (bytes[7] << 8);
    result.height = bytes[8] | (bytes[9] << 8);
    const colours = new Set();
    let at = 13;
    if (bytes[10] & 0x80) {
      addColours(colours, bytes, at, 1 << ((bytes[10] & 7) + 1));
      at += 3 << ((bytes[10] & 7) + 1);
    }
    let disposal = 0;  // of the graphic control before the next image
    while (at >= 0 && at < bytes.length) {
      const introducer = bytes[at++];
      if (introducer === kTrailer) {
        result.ended = true;
        break;
      } else if (introducer === kExtensionIntroducer) {
        if (bytes[at] === kGraphicControlLabel && bytes[at + 1] > 0 && at + 2 < bytes.length) {
          disposal = (bytes[at + 2] >> 2) & 7;
        }
        at = skipSubBlocks(bytes, at + 1);
      } else if (introducer === kImageSeparator) {
        if (at + 9 > bytes.length) break;
        const packed = bytes[at + 8];
        if (disposal === 3) {
          const pixels =
              (bytes[at + 4] | (bytes[at + 5] << 8)) * (bytes[at + 6] | (bytes[at + 7] << 8));
          result.savedPixels = Math.max(result.savedPixels, pixels);
        }
        disposal = 0;
        at += 9;
        if (packed & 0x80) {
          addColours(colours, bytes, at, 1 << ((packed & 7) + 1));
          at += 3 << ((packed & 7) + 1);
        }
        result.images += 1;
        at = at < bytes.length ? skipSubBlocks(bytes, at + 1) : -1;
      }
    }
    result.colours = colours.size;
    return result;
  }

  // The colours in a GIF's global table, as its screen descriptor gives them; 0 without one.
  function tableColours(bytes) {
    if (bytes.length < 13 || !(bytes[10] & 0x80)) return 0;
    return 1 << ((bytes[10] & 7) + 1);
  }

  return {scan, tableColours};
})();

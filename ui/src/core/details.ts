// The system's and the libraries' own words in a failure's `detail` (an errno text, curl's or libav's
// message) say in English what went wrong. The page shows the common ones in French; the detail stays as
// received in the data and in the program's log, and an unknown one is shown as it came.
import { interpolate, textOf, type Values } from "../i18n";

/** Linux errno values the page explains, by the key of their French text under "detail.". */
const ERRNO: Readonly<Record<number, string>> = {
  1: "permission", // EPERM
  2: "notFound", // ENOENT
  5: "ioFailure", // EIO
  13: "permission", // EACCES
  16: "busy", // EBUSY
  17: "exists", // EEXIST
  20: "notFolder", // ENOTDIR
  21: "isFolder", // EISDIR
  28: "noSpace", // ENOSPC
  30: "readOnly", // EROFS
  36: "nameTooLong", // ENAMETOOLONG
  39: "notEmpty", // ENOTEMPTY
  101: "network", // ENETUNREACH
  110: "timeout", // ETIMEDOUT
  111: "connectFailed", // ECONNREFUSED
  113: "network", // EHOSTUNREACH
  122: "noSpace", // EDQUOT
};

// The same failures as texts: glibc's strerror (a detail without its number), curl's and libav's messages.
// The first pattern that matches anywhere in the detail wins.
const TEXTS: readonly [RegExp, string][] = [
  [/read-only file system/i, "readOnly"],
  [/no space left on device|disk quota exceeded/i, "noSpace"],
  [/permission denied|operation not permitted/i, "permission"],
  [/file name too long/i, "nameTooLong"],
  [/no such file or directory/i, "notFound"],
  [/file exists/i, "exists"],
  [/is a directory/i, "isFolder"],
  [/not a directory/i, "notFolder"],
  [/directory not empty/i, "notEmpty"],
  [/input\/output error/i, "ioFailure"],
  [/device or resource busy/i, "busy"],
  [/could(?: not|n't) resolve (?:host|proxy)/i, "hostNotFound"],
  [/(?:failed to|could(?: not|n't)) connect|connection refused/i, "connectFailed"],
  // curl's words for a connection cut while the answer came, and for an answer cut short.
  [
    /failure when receiving data from the peer|failed sending data to the peer|connection reset by peer|recv failure/i,
    "connectionLost",
  ],
  [
    /transferred a partial file|transfer closed with \d+ bytes? remaining|end of response with \d+ bytes? missing/i,
    "partialFile",
  ],
  [/empty reply from server|server returned nothing/i, "emptyReply"],
  // curl's URL parser, and its own words on an address it cannot use.
  [
    /malformed input to a url function|unsupported url scheme|no host part in the url|^bad (?:scheme|hostname)$|port number was not a decimal|url using bad\/illegal format|^unsupported protocol/i,
    "badAddress",
  ],
  [/timed? ?out|timeout was reached/i, "timeout"],
  [/\bssl\b|certificate/i, "tls"],
  [/network is unreachable|no route to host/i, "network"],
  [/invalid data found when processing input/i, "invalidData"],
  [/^end of file$/i, "endOfFile"],
  // FFmpeg's last word when a conversion did not go through, which names no cause: a file read through it
  // (a format the decoder lacks) that it could not read either.
  [/^conversion failed!?$/i, "conversionFailed"],
  // The archive reader's words on a file that is no zip, or one that cannot be unpacked as it is.
  [/^not a zip archive/i, "notZip"],
  [/^unpacks to far more than its size$|^members overlap$/i, "archiveTooLarge"],
  // The program's words on a path it cannot write into a JSON text.
  [/^path contains invalid UTF-8 characters$/i, "pathNotText"],
  // The update service's words on a release it cannot use, and on a package whose signature does not hold.
  [
    /^could not fetch a valid release json from the remote$|the release manifest|^none of the fallback platforms|^invalid type for a platform entry/i,
    "noRelease",
  ],
  [/^download request failed with status: (?<status>\d+)$/i, "downloadRefused"],
  [
    /^signature verification failed|^the signature|^the package was signed for version|^the update public key /i,
    "badSignature",
  ],
  [/^encrypted members are not supported$/i, "archiveEncrypted"],
  [
    /^(?:unexpected end of archive|bad local header|truncated compressed data|invalid compressed data|crc mismatch in a member|a member is (?:larger|shorter) than its declared size|a stored member whose sizes differ|a large-file entry lacks its sizes|data before the archive is not supported|unsupported compression method \d+)$/i,
    "archiveDamaged",
  ],
];

// The decoding library's own failures by the number the back end writes after its English text, "(av error
// N)"; the decoder's words for a damaged packet ("Header missing") come with the code of the failure they
// explain. Any other of its numbers is the decoder failing to read the file.
const AV_ERRORS: Readonly<Record<number, string>> = {
  [-1094995529]: "invalidData", // AVERROR_INVALIDDATA
  [-541478725]: "endOfFile", // AVERROR_EOF
  [-1128613112]: "codecUnsupported", // AVERROR_DECODER_NOT_FOUND
  [-1163346256]: "variantUnsupported", // AVERROR_PATCHWELCOME
  [-733130664]: "variantUnsupported", // AVERROR_EXPERIMENTAL
};

// FFmpeg's own words, once the "file:<path>: " it puts before a failure to open its input is taken off:
// there an invalid argument means content it cannot read.
const FFMPEG_INPUT: readonly [RegExp, string][] = [[/^invalid argument$/i, "invalidData"]];

// The codes whose detail is a sound device's failure: the program's French words, which name the device,
// then " : " and the system's. There the system's words speak of the device, never of a file.
const DEVICE_CODES: ReadonlySet<string> = new Set(["audio.deviceFailed", "audio.inputFailed"]);
const DEVICE: readonly [RegExp, string][] = [
  [/device or resource busy/i, "deviceBusy"],
  [/no such device|no such file or directory/i, "deviceMissing"],
  [/broken pipe/i, "deviceBrokenPipe"],
  [/permission denied|operation not permitted/i, "devicePermission"],
  [/input\/output error/i, "deviceIo"],
];

function textFor(key: string | undefined, values?: Values): string | undefined {
  const text = key !== undefined ? textOf(`detail.${key}`) : undefined;
  return text !== undefined ? interpolate(text, values) : undefined;
}

function deviceDetail(detail: string): string {
  const at = detail.lastIndexOf(" : ");
  const head = at >= 0 ? detail.slice(0, at) : "";
  const tail = (at >= 0 ? detail.slice(at + 3) : detail).trim();
  const text = textFor(DEVICE.find(([pattern]) => pattern.test(tail))?.[1]);
  if (text === undefined) return detail;
  return head !== "" ? `${head} : ${text}` : text;
}

/**
 * The French text of a detail the page knows, or the detail as received. `code`, the code of the message
 * that carries it, tells a device's failure from a file's.
 */
export function localDetail(detail: string, code?: string): string {
  if (code !== undefined && DEVICE_CODES.has(code)) return deviceDetail(detail);
  // The program's own words that say which file ("« mix.wav » dans le dossier /x"), then " : " and the
  // system's: the file stays named, the system's words are said in French.
  const at = detail.lastIndexOf(" : ");
  if (at > 0) {
    const tail = detail.slice(at + 3);
    const french = fileDetail(tail);
    if (french !== tail) return `${detail.slice(0, at)} : ${french}`;
  }
  return fileDetail(detail);
}

function fileDetail(detail: string): string {
  const opened = /^file:.*?: (.+)$/s.exec(detail);
  const message = opened ? opened[1].trim() : detail.trim();
  const input = opened ? FFMPEG_INPUT.find(([pattern]) => pattern.test(message))?.[1] : undefined;
  if (input !== undefined) return textFor(input) ?? detail;
  const errno = /\(os error (\d+)\)\s*$/.exec(message);
  if (errno && ERRNO[Number(errno[1])] !== undefined) return textFor(ERRNO[Number(errno[1])]) ?? detail;
  const av = /\(av error (-?\d+)\)\s*$/.exec(message);
  if (av) return textFor(AV_ERRORS[Number(av[1])] ?? "decoderFailed") ?? detail;
  for (const [pattern, key] of TEXTS) {
    const found = pattern.exec(message);
    if (found) return textFor(key, found.groups) ?? detail;
  }
  return detail;
}

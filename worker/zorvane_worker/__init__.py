"""ZORVANE's AI worker: one process serves one request, then ends.

Protocol (one JSON object per line, UTF-8 in, ASCII out):
- standard input: the request first ({"cmd": "health" | "separate" | "transcribe", ...}), then the
  control lines "pause" and "resume";
- standard output: events, the key "event" first: "progress" {"value"}, "log" {"level", "code"},
  and one closing "result" (the command's keys) or "error" {"code", "detail"};
- audio travels in headerless little-endian float32 files, frames interleaved.

Exit codes: 0 result written, 1 error written, 2 bad request, 3 standard input closed before the result.
"""

PROTOCOL = 1

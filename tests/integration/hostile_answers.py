"""Answers no honest server gives, shared by the stand-ins: a gzip bomb and a body that never ends."""
import functools
import gzip
import time

MIB = 1024 * 1024


@functools.lru_cache(maxsize=4)
def _bomb(size):
    # White space inside a JSON array: every prefix reads as a document still going on.
    return gzip.compress(b"[" + b" " * (size - 1), compresslevel=9, mtime=0)


def send_gzip_bomb(handler, size=64 * MIB):
    """A 200 whose gzip body of a few hundred kilobytes inflates to `size` bytes."""
    body = _bomb(size)
    handler.close_connection = True  # the client hangs up mid-body; no second request follows
    handler.send_response(200)
    handler.send_header("Content-Type", "application/json")
    handler.send_header("Content-Encoding", "gzip")
    handler.send_header("Content-Length", str(len(body)))
    handler.end_headers()
    try:
        handler.wfile.write(body)
    except (BrokenPipeError, ConnectionResetError):
        pass


def send_endless(handler, interval=0.0, stopping=None):
    """A 200 without a length, then a JSON array that never ends: a piece every `interval` seconds
    (as fast as the client reads when 0) until the client hangs up or `stopping` (an Event) is set."""
    handler.close_connection = True
    handler.send_response(200)
    handler.send_header("Content-Type", "application/json")
    handler.send_header("Connection", "close")
    handler.end_headers()
    piece = b"[" if interval else b"[" + b"0," * 32768
    try:
        while stopping is None or not stopping.is_set():
            handler.wfile.write(piece)
            handler.wfile.flush()
            piece = b"0," if interval else b"0," * 32768
            if interval:
                time.sleep(interval)
    except (BrokenPipeError, ConnectionResetError):
        pass

"""A strict reader of Prometheus' text exposition format, version 0.0.4, for checking /metrics.

parse(text) returns {family: {"type", "help", "samples": {(sample_name, ((label, value), ...)): float}}} and raises
FormatError, naming the line, for anything the format does not allow: a malformed line, a bad name or escape, a TYPE
after its samples or given twice, a family's lines not kept together, a series given twice, a sample that does not
belong to its family's type, a negative counter, or a histogram whose buckets do not add up."""
import math
import re

NAME = re.compile(r"[a-zA-Z_:][a-zA-Z0-9_:]*")
LABEL_NAME = re.compile(r"[a-zA-Z_][a-zA-Z0-9_]*")
TYPES = {"counter", "gauge", "histogram", "summary", "untyped"}
SUFFIXES = {"histogram": ("_bucket", "_sum", "_count"), "summary": ("_sum", "_count")}


class FormatError(ValueError):
    pass


def _value(text, where):
    if text in ("+Inf", "Inf"):
        return math.inf
    if text == "-Inf":
        return -math.inf
    if text == "NaN":
        return math.nan
    if not re.fullmatch(r"[-+]?(\d+\.?\d*|\.\d+)([eE][-+]?\d+)?", text):
        raise FormatError(f"{where}: not a number: {text!r}")
    return float(text)


def _labels(text, where):
    """The label set of `{...}` (without the braces), as a sorted tuple; escapes \\\\, \\" and \\n only."""
    labels, i = {}, 0
    while i < len(text):
        m = LABEL_NAME.match(text, i)
        if not m or text[m.end():m.end() + 2] != '="':
            raise FormatError(f"{where}: bad label at {text[i:]!r}")
        name, i = m.group(), m.end() + 2
        if name.startswith("__") or name in labels:
            raise FormatError(f"{where}: label {name!r} reserved or repeated")
        value = []
        while True:
            if i >= len(text):
                raise FormatError(f"{where}: unterminated label value")
            c = text[i]
            if c == "\\":
                escaped = text[i + 1:i + 2]
                if escaped not in ("\\", '"', "n"):
                    raise FormatError(f"{where}: bad escape \\{escaped}")
                value.append("\n" if escaped == "n" else escaped)
                i += 2
            elif c == '"':
                i += 1
                break
            elif c == "\n":
                raise FormatError(f"{where}: line break in a label value")
            else:
                value.append(c)
                i += 1
        labels[name] = "".join(value)
        if i < len(text):
            if text[i] != ",":
                raise FormatError(f"{where}: expected ',' after a label, got {text[i:]!r}")
            i += 1
    return tuple(sorted(labels.items()))


def _closing_brace(text):
    """The index of the "}" that closes the label set opening `text`; braces inside quoted values do not count."""
    quoted, i = False, 1
    while i < len(text):
        c = text[i]
        if quoted and c == "\\":
            i += 2
            continue
        if c == '"':
            quoted = not quoted
        elif c == "}" and not quoted:
            return i
        i += 1
    return None


def _family_of(sample_name, families):
    for family, data in families.items():
        suffixes = SUFFIXES.get(data["type"], ())
        if sample_name == family and data["type"] not in SUFFIXES:
            return family
        if any(sample_name == family + s for s in suffixes):
            return family
    return sample_name


def parse(text):
    if text and not text.endswith("\n"):
        raise FormatError("the text must end with a line break")
    families, order, current = {}, [], None

    def family(name, where):
        nonlocal current
        if name != current:
            if name in order:
                raise FormatError(f"{where}: the lines of {name} are not kept together")
            order.append(name)
            current = name
        return families.setdefault(name, {"type": "untyped", "help": None, "samples": {}, "typed": False})

    for n, line in enumerate(text.split("\n")[:-1], 1):
        where = f"line {n}"
        if line.strip() == "":
            continue
        if line.startswith("#"):
            parts = line.split(" ", 3)
            if len(parts) >= 3 and parts[1] in ("HELP", "TYPE"):
                name = parts[2]
                if not NAME.fullmatch(name):
                    raise FormatError(f"{where}: bad metric name {name!r}")
                f = family(name, where)
                rest = parts[3] if len(parts) > 3 else ""
                if parts[1] == "HELP":
                    if f["help"] is not None:
                        raise FormatError(f"{where}: second HELP for {name}")
                    if re.search(r"\\[^\\n]|\\$", rest):
                        raise FormatError(f"{where}: bad escape in HELP")
                    f["help"] = rest
                else:
                    if f["typed"] or f["samples"]:
                        raise FormatError(f"{where}: TYPE for {name} given twice or after its samples")
                    if rest not in TYPES:
                        raise FormatError(f"{where}: unknown type {rest!r}")
                    f["type"], f["typed"] = rest, True
            continue
        m = NAME.match(line)
        if not m:
            raise FormatError(f"{where}: bad sample {line!r}")
        name, rest = m.group(), line[m.end():]
        labels = ()
        if rest.startswith("{"):
            close = _closing_brace(rest)
            if close is None:
                raise FormatError(f"{where}: unterminated label set")
            labels, rest = _labels(rest[1:close], where), rest[close + 1:]
        fields = rest.split(" ")
        if len(fields) not in (2, 3) or fields[0] != "":
            raise FormatError(f"{where}: expected ' value [timestamp]', got {rest!r}")
        value = _value(fields[1], where)
        if len(fields) == 3 and not re.fullmatch(r"-?\d+", fields[2]):
            raise FormatError(f"{where}: bad timestamp {fields[2]!r}")
        owner = _family_of(name, families)
        f = family(owner, where)
        if (name, labels) in f["samples"]:
            raise FormatError(f"{where}: series {name}{dict(labels)} given twice")
        if f["type"] == "counter" and (value < 0 or math.isnan(value)):
            raise FormatError(f"{where}: counter {name} is {value}")
        f["samples"][(name, labels)] = value

    for name, f in families.items():
        if f["type"] == "histogram":
            _check_histogram(name, f["samples"])
        f.pop("typed")
    return families


def _check_histogram(name, samples):
    groups = {}
    for (sample, labels), value in samples.items():
        rest = tuple(kv for kv in labels if kv[0] != "le")
        group = groups.setdefault(rest, {"buckets": [], "sum": None, "count": None})
        if sample == name + "_bucket":
            le = dict(labels).get("le")
            if le is None:
                raise FormatError(f"{name}: a bucket without le")
            group["buckets"].append((_value(le, name), value))
        elif sample == name + "_sum":
            group["sum"] = value
        else:
            group["count"] = value
    for rest, group in groups.items():
        buckets = sorted(group["buckets"])
        if not buckets or buckets[-1][0] != math.inf:
            raise FormatError(f"{name}{dict(rest)}: no +Inf bucket")
        if any(later < earlier for (_, earlier), (_, later) in zip(buckets, buckets[1:])):
            raise FormatError(f"{name}{dict(rest)}: buckets are not cumulative")
        if group["count"] is None or group["sum"] is None or buckets[-1][1] != group["count"]:
            raise FormatError(f"{name}{dict(rest)}: _count and _sum missing, or +Inf bucket differs from _count")


def value(families, family, sample=None, **labels):
    """One sample's value (0 when the series is absent); `sample` defaults to the family's own name."""
    key = (sample or family, tuple(sorted(labels.items())))
    return families[family]["samples"].get(key, 0)

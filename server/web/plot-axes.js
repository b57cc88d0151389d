// How the plot lays out its value axes, as the window's plot does: one axis per base unit
// ("mV", "uV" and "V" share one), and series without a unit on an axis only with those of
// about their size, so readings near 1e-3 are not drawn flat under readings near 45; tick
// labels in SI prefixes.

// Units a lock-in's readings come in that take SI prefixes. "m" (metres) is left out: a
// lone "m" would read as a prefix without a unit.
const Prefixed = new Set(['V', 'A', 'Hz', 's', 'W', 'S', 'F', 'Ohm', '\u03a9']);
const Prefixes = { p: -12, n: -9, u: -6, '\u00b5': -6, '\u03bc': -6, m: -3, k: 3, M: 6, G: 9 };
const PrefixTexts = { '-12': 'p', '-9': 'n', '-6': 'u', '-3': 'm', 0: '', 3: 'k', 6: 'M', 9: 'G' };

// A unit's base and the factor to it: "mV" is volts times 1e-3; "deg" or "dB" stay whole.
// `prefixed`: the base takes SI prefixes.
export function plotUnit(unit) {
    const text = typeof unit === 'string' ? unit : '';
    if (Prefixed.has(text))
        return { base: text, factor: 1, prefixed: true };
    const chars = [...text];
    const rest = chars.slice(1).join('');
    if (chars.length > 1 && Prefixed.has(rest) && chars[0] in Prefixes)
        return { base: rest, factor: 10 ** Prefixes[chars[0]], prefixed: true };
    return { base: text, factor: 1, prefixed: false };
}

// `value` with the decimals that tell values `step` apart, without trailing zeros.
function number(value, step) {
    if (!Number.isFinite(step) || step <= 0 || Math.abs(value) >= 1e9)
        return String(Number(value.toPrecision(6)));
    const decimals = Math.min(12, Math.max(0, Math.ceil(-Math.log10(step) - 1e-9)));
    let text = value.toFixed(decimals);
    if (text.includes('.'))
        text = text.replace(/0+$/, '').replace(/\.$/, '');
    return text === '-0' ? '0' : text;
}

// One tick's label: "500 uV", "1.2 mV", "0 V", "12.5 deg", "0.0014". Each label takes the
// prefix of its own value, with just the digits that tell ticks `step` apart.
export function tickLabel(value, step, unit) {
    step = Math.abs(step);
    // k * step can miss zero by a rounding error; that is zero.
    if (Number.isFinite(step) && Math.abs(value) < step * 1e-9)
        value = 0;
    let exponent = 0;
    if (unit.prefixed && value !== 0 && Number.isFinite(value))
        exponent = Math.min(9, Math.max(-12, Math.floor(Math.log10(Math.abs(value)) / 3) * 3));
    let text;
    for (;;) {
        const scale = 10 ** exponent;
        text = number(value / scale, step / scale);
        // Rounding can carry into the next prefix: 999.9996 uV with whole steps is 1 mV.
        if (unit.prefixed && exponent < 9 && Math.abs(Number(text)) >= 1000 && value !== 0) {
            exponent += 3;
            continue;
        }
        break;
    }
    return unit.base ? `${text} ${PrefixTexts[exponent]}${unit.base}` : text;
}

// The decade of a series' size; null where it says nothing (none yet, zero, absurd).
function decadeOf(size) {
    const magnitude = Math.abs(size);
    if (typeof size !== 'number' || !Number.isFinite(magnitude) || magnitude === 0)
        return null;
    return Math.floor(Math.log10(magnitude));
}

// Sizes within this many decades of an axis' first series share it: a tenth of the axis'
// height is still a readable line.
const ShareWithin = 1;

// The value axis of each series, given each series' unit (null or '' for none) and its
// first value (`sizes`; 0 or missing where it has none yet, which joins the first axis
// without a unit): axes numbered in the order they first appear.
export function unitAxes(units, sizes = []) {
    const made = []; // {base, decade}
    return units.map((unit, i) => {
        const base = plotUnit(unit ?? '').base;
        const decade = base === '' && i < sizes.length ? decadeOf(sizes[i]) : null;
        let found = made.findIndex((axis) => axis.base === base
            && (base !== '' || decade === null || axis.decade === null
                || Math.abs(axis.decade - decade) <= ShareWithin));
        if (found < 0) {
            made.push({ base, decade });
            found = made.length - 1;
        } else if (made[found].decade === null) {
            // The axis' first series had no value yet: the first size it sees is its own.
            made[found].decade = decade;
        }
        return found;
    });
}

// Where value axis `index` stands, in uPlot's sides: the first on the left (3), the second
// on the right (1), further ones beside them, in turn left and right.
export function axisSide(index) {
    return index % 2 === 0 ? 3 : 1;
}

// The live plot of the readings: one series per field, on axes by unit or, for fields
// without one, by size (as the window's plot), kept for the last MaxPoints readings. Pause
// holds the view while readings still come; zoom by dragging or by the buttons; the plot
// saves as PNG and the data as CSV.
import uPlot from './vendor/uPlot.esm.js';
import { axisSide, plotUnit, tickLabel, unitAxes } from './plot-axes.js';

const MaxPoints = 3600;
const Colours = ['#1f77b4', '#d62728', '#2ca02c', '#9467bd', '#ff7f0e', '#17becf', '#8c564b',
    '#e377c2'];

function download(blob, fileName) {
    const link = document.createElement('a');
    link.href = URL.createObjectURL(blob);
    link.download = fileName;
    document.body.append(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(link.href), 10000);
}

function stamp() {
    return new Date().toISOString().replace(/[:]/g, '-').replace(/\..*$/, '');
}

// A CSV field: quoted when it holds a separator, a quote or a line break.
function csvField(text) {
    const s = String(text);
    return /[",\r\n]/.test(s) ? '"' + s.replace(/"/g, '""') + '"' : s;
}

export class ReadingPlot {
    constructor(root, count, name) {
        this.root = root;
        this.count = count;
        this.name = name;
        this.times = []; // seconds since the epoch
        this.isoTimes = [];
        this.fields = []; // {name, unit, size: its first value, which stays its first}
        this.values = []; // per field, one value (or null) per time
        this.paused = false;
        this.zoomed = false;
        this.chart = null;
        this.grouping = ''; // the axis of each field the chart was built with
        new ResizeObserver(() => this.fit()).observe(root);
        // The axes take the page's text colour, which changes with the browser's scheme.
        matchMedia('(prefers-color-scheme: dark)').addEventListener('change', () => {
            if (this.chart)
                this.build();
        });
    }

    width() {
        return Math.max(300, Math.floor(this.root.clientWidth || 600));
    }

    fit() {
        if (this.chart)
            this.chart.setSize({ width: this.width(), height: 300 });
    }

    add(reading) {
        if (!reading || !Array.isArray(reading.fields))
            return;
        const when = Date.parse(reading.time);
        const t = Number.isNaN(when) ? Date.now() / 1000 : when / 1000;
        for (const field of reading.fields) {
            if (!this.fields.some((f) => f.name === field.name && f.unit === (field.unit ?? null))) {
                this.fields.push({ name: String(field.name), unit: field.unit ?? null, size: 0 });
                this.values.push(this.times.map(() => null));
            }
        }
        this.times.push(t);
        this.isoTimes.push(String(reading.time));
        this.fields.forEach((f, i) => {
            const field = reading.fields.find((r) => r.name === f.name && (r.unit ?? null) === f.unit);
            const v = field && typeof field.value === 'number' && Number.isFinite(field.value)
                ? field.value
                : null;
            this.values[i].push(v);
            if (v !== null && f.size === 0)
                f.size = v;
        });
        if (this.times.length > MaxPoints) {
            this.times.shift();
            this.isoTimes.shift();
            for (const v of this.values)
                v.shift();
        }
        this.count.textContent = `${this.times.length} readings`;
        this.root.dataset.points = String(this.times.length);
        // A new field, or the first value of one, can need an axis of its own.
        if (this.grouping !== JSON.stringify(this.axes()))
            this.build();
        else if (!this.paused)
            this.redraw();
    }

    // The value axis of each field.
    axes() {
        return unitAxes(this.fields.map((f) => f.unit ?? ''), this.fields.map((f) => f.size));
    }

    // The values as drawn: in their axis' base unit ("mV" in volts).
    data() {
        return [this.times, ...this.values.map((v, i) => {
            const factor = plotUnit(this.fields[i].unit ?? '').factor;
            return factor === 1 ? v : v.map((x) => (x === null ? null : x * factor));
        })];
    }

    build() {
        const fieldAxes = this.axes();
        this.grouping = JSON.stringify(fieldAxes);
        this.zoomed = false; // the new chart shows all
        // A canvas does not follow CSS: the page's own text colour, so that the axes read in
        // light and dark alike.
        const ink = getComputedStyle(this.root).color || 'black';
        const axes = [{ stroke: ink, grid: { stroke: 'rgba(128,128,128,0.3)' } }];
        const scales = { x: { time: true } };
        const count = fieldAxes.length ? Math.max(...fieldAxes) + 1 : 0;
        for (let a = 0; a < count; a++) {
            const key = 'a' + a;
            const members = this.fields.filter((_, i) => fieldAxes[i] === a);
            const unit = plotUnit(members[0].unit ?? '');
            // Each axis fitted to its own series.
            scales[key] = { auto: true };
            axes.push({
                scale: key,
                // An axis without a unit is named by its series.
                label: unit.base || members.map((f) => f.name).join(', '),
                side: axisSide(a),
                stroke: ink,
                values: (u, splits, index, space, step) =>
                    splits.map((v) => tickLabel(v, step, unit)),
                grid: { show: a === 0, stroke: 'rgba(128,128,128,0.3)' },
                size: 70,
            });
        }
        const series = [{}].concat(this.fields.map((f, i) => ({
            label: f.unit ? `${f.name} (${f.unit})` : f.name,
            scale: 'a' + fieldAxes[i],
            stroke: Colours[i % Colours.length],
            width: 1.5,
            spanGaps: false,
        })));
        if (this.chart)
            this.chart.destroy();
        this.root.replaceChildren();
        this.chart = new uPlot({
            width: this.width(),
            height: 300,
            scales,
            axes,
            series,
            cursor: { drag: { x: true, y: false } },
            hooks: {
                setSelect: [() => {
                    this.zoomed = true;
                }],
            },
        }, this.data(), this.root);
        this.chart.root.addEventListener('dblclick', () => this.showAll());
    }

    redraw() {
        if (!this.chart)
            return;
        // Zoomed in, new readings keep the span the user chose.
        this.chart.setData(this.data(), !this.zoomed);
    }

    setPaused(paused) {
        this.paused = paused;
        if (!paused)
            this.redraw();
    }

    zoom(factor) {
        if (!this.chart || this.times.length < 2)
            return;
        const { min, max } = this.chart.scales.x;
        const middle = (min + max) / 2;
        const half = ((max - min) / 2) * factor;
        this.zoomed = true;
        this.chart.setScale('x', { min: middle - half, max: middle + half });
    }

    showAll() {
        this.zoomed = false;
        if (this.chart && this.times.length > 0) {
            this.chart.setData(this.data(), true);
        }
    }

    savePng() {
        if (!this.chart)
            return;
        const source = this.chart.ctx.canvas;
        // The plot's own canvas is see-through: the copy gets the page's background.
        const canvas = document.createElement('canvas');
        canvas.width = source.width;
        canvas.height = source.height;
        const ctx = canvas.getContext('2d');
        ctx.fillStyle = getComputedStyle(document.body).backgroundColor || '#ffffff';
        ctx.fillRect(0, 0, canvas.width, canvas.height);
        ctx.drawImage(source, 0, 0);
        canvas.toBlob((blob) => {
            if (blob)
                download(blob, `${this.name}-plot-${stamp()}.png`);
        }, 'image/png');
    }

    csv() {
        const header = ['time'].concat(this.fields.map((f) => (f.unit ? `${f.name} (${f.unit})` : f.name)));
        const lines = [header.map(csvField).join(',')];
        this.times.forEach((_, row) => {
            const cells = [this.isoTimes[row]].concat(
                this.values.map((v) => (v[row] === null ? '' : String(v[row]))));
            lines.push(cells.map(csvField).join(','));
        });
        return lines.join('\r\n') + '\r\n';
    }

    saveCsv() {
        download(new Blob([this.csv()], { type: 'text/csv' }), `${this.name}-readings-${stamp()}.csv`);
    }
}

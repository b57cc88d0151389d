// The instrument page: the mirror, the status strip, the readouts, the plot and the panel,
// fed by the browser's one feed of this instrument (feed.js).
import { getJson, startSession, toLogin } from './common.js';
import { watch } from './feed.js';
import { Panel } from './panel.js';
import { ReadingPlot } from './plot.js';
import { RecordingControl } from './recording.js';
import { StatusStrip } from './status.js';

// The instrument's display picture, and its size at half scale on the page.
const PictureWidth = 640;
const PictureHeight = 468;

const name = decodeURIComponent(window.location.pathname.replace(/^\/i\//, '').replace(/\/$/, ''));
document.title = `${name} - ostreld`;
document.getElementById('title').textContent = name;

const canvas = document.getElementById('mirror');
const fullSize = document.getElementById('full-size');
const readouts = document.getElementById('readouts');
const status = new StatusStrip();
const plot = new ReadingPlot(document.getElementById('plot'), document.getElementById('plot-count'), name);
let lastBitmap = null;
let drawnCount = 0;

// Drawn at CSS size, on a canvas of the display's own pixels, so it is sharp at any ratio.
function sizeCanvas() {
    const scale = fullSize.getAttribute('aria-pressed') === 'true' ? 1 : 0.5;
    const cssWidth = PictureWidth * scale;
    const cssHeight = PictureHeight * scale;
    const ratio = window.devicePixelRatio || 1;
    canvas.style.width = cssWidth + 'px';
    canvas.style.height = cssHeight + 'px';
    const width = Math.round(cssWidth * ratio);
    const height = Math.round(cssHeight * ratio);
    if (canvas.width !== width || canvas.height !== height) {
        canvas.width = width;
        canvas.height = height;
    }
}

function paint(bitmap) {
    sizeCanvas();
    const ctx = canvas.getContext('2d');
    ctx.imageSmoothingEnabled = true;
    ctx.imageSmoothingQuality = 'high';
    ctx.drawImage(bitmap, 0, 0, canvas.width, canvas.height);
}

async function drawPicture(message, feed) {
    try {
        const bitmap = await createImageBitmap(message.blob);
        if (lastBitmap)
            lastBitmap.close();
        lastBitmap = bitmap;
        paint(bitmap);
        drawnCount += 1;
        // For the benchmarks: the first picture's time since the navigation began, as a
        // mark, and a count of the pictures drawn (a mark each would pile up all night).
        window.ostrelPicturesDrawn = drawnCount;
        if (drawnCount === 1) {
            performance.mark('first-picture');
            canvas.dataset.firstDrawnMs = String(Math.round(performance.now()));
        }
        canvas.dataset.seq = String(message.seq);
        canvas.dataset.drawn = String(drawnCount);
    } catch (e) {
        // a picture that does not decode is left out; the next one comes
    } finally {
        feed.drawn();
    }
}

function showChannels(channels) {
    if (!Array.isArray(channels))
        return;
    readouts.replaceChildren();
    for (const channel of channels) {
        const term = document.createElement('dt');
        term.textContent = channel.name || `Channel ${channel.channel}`;
        const value = document.createElement('dd');
        value.textContent = channel.text ?? '';
        value.dataset.channel = String(channel.channel);
        const pair = document.createElement('div');
        pair.append(term, value);
        readouts.append(pair);
    }
}

function wireTools() {
    fullSize.addEventListener('click', () => {
        const on = fullSize.getAttribute('aria-pressed') !== 'true';
        fullSize.setAttribute('aria-pressed', String(on));
        canvas.classList.toggle('full', on);
        if (lastBitmap)
            paint(lastBitmap);
    });
    window.matchMedia(`(resolution: ${window.devicePixelRatio}dppx)`).addEventListener('change', () => {
        if (lastBitmap)
            paint(lastBitmap);
    });
    const pause = document.getElementById('plot-pause');
    pause.addEventListener('click', () => {
        const on = pause.getAttribute('aria-pressed') !== 'true';
        pause.setAttribute('aria-pressed', String(on));
        pause.textContent = on ? 'Resume' : 'Pause';
        plot.setPaused(on);
    });
    document.getElementById('plot-zoom-in').addEventListener('click', () => plot.zoom(0.5));
    document.getElementById('plot-zoom-out').addEventListener('click', () => plot.zoom(2));
    document.getElementById('plot-all').addEventListener('click', () => plot.showAll());
    document.getElementById('plot-png').addEventListener('click', () => plot.savePng());
    document.getElementById('plot-csv').addEventListener('click', () => plot.saveCsv());
    // Back from the browser's page cache, the feed left with the page: start afresh.
    window.addEventListener('pageshow', (event) => {
        if (event.persisted)
            window.location.reload();
    });
}

async function start() {
    wireTools();
    sizeCanvas();
    let session;
    try {
        session = await startSession();
    } catch (e) {
        return; // sent to the login
    }
    const recording = new RecordingControl(name, session);
    const feed = watch(name, (message) => {
        switch (message.type) {
        case 'picture':
            drawPicture(message, feed);
            break;
        case 'picture-failed':
            if (message.status === 503)
                status.down(message.downSince);
            break;
        case 'event':
            if (message.kind === 'status') {
                status.status(message.data);
                recording.status(message.data);
            }
            else if (message.kind === 'channels')
                showChannels(message.data);
            else if (message.kind === 'reading')
                plot.add(message.data);
            break;
        case 'stream':
            if (!message.open)
                status.streamLost();
            break;
        case 'login':
            toLogin();
            break;
        default:
            break;
        }
    });
    document.body.dataset.feed = feed.shared ? 'shared' : 'own';
    const panel = new Panel(document.getElementById('keys'), document.getElementById('panel-note'),
        document.getElementById('key-problem'), name, session);
    try {
        panel.build(await getJson('/api/keys'));
    } catch (e) {
        const problem = document.getElementById('key-problem');
        problem.textContent = 'The panel\'s keys could not be read: ' + e.message;
        problem.hidden = false;
    }
}

start();

// The shared worker: one per browser (per origin), holding one InstrumentFeed per instrument
// for all the tabs that show it. A browser opens at most six connections to one host; a tab
// of its own would take two (the event stream and the picture waiting), so the fourth tab
// would stall. Here any number of tabs share two per instrument.
import { InstrumentFeed } from './picture-loop.js';

const feeds = new Map(); // name -> InstrumentFeed
const ports = new Map(); // view id -> { port, name }
let nextView = 1;

function send(viewId, message) {
    const view = ports.get(viewId);
    if (view)
        view.port.postMessage({ ...message, name: view.name });
}

function leave(viewId) {
    const view = ports.get(viewId);
    if (!view)
        return;
    ports.delete(viewId);
    const feed = feeds.get(view.name);
    if (feed) {
        feed.remove(viewId);
        if (feed.empty())
            feeds.delete(view.name);
    }
}

self.addEventListener('connect', (event) => {
    const port = event.ports[0];
    const viewId = nextView++;
    port.addEventListener('message', (message) => {
        const data = message.data || {};
        if (data.type === 'watch' && typeof data.name === 'string') {
            leave(viewId);
            ports.set(viewId, { port, name: data.name });
            let feed = feeds.get(data.name);
            if (!feed) {
                feed = new InstrumentFeed(data.name, send);
                feeds.set(data.name, feed);
            }
            feed.add(viewId);
        } else if (data.type === 'drawn') {
            const view = ports.get(viewId);
            const feed = view && feeds.get(view.name);
            if (feed)
                feed.drawn(viewId);
        } else if (data.type === 'leave') {
            leave(viewId);
        }
    });
    port.start();
});

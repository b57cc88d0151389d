// A tab's end of its instrument's feed: the browser's shared worker where there is one,
// else a feed of the tab's own (the same code, with the connections that costs).
import { InstrumentFeed } from './picture-loop.js';

// onMessage gets every message the feed sends; the returned object says when a picture was
// drawn and when the tab leaves.
export function watch(name, onMessage) {
    if (typeof SharedWorker === 'function') {
        try {
            const worker = new SharedWorker('/static/feed-worker.js', {
                type: 'module',
                name: 'ostreld-feed',
            });
            worker.port.addEventListener('message', (event) => onMessage(event.data));
            worker.port.start();
            worker.port.postMessage({ type: 'watch', name });
            const leave = () => worker.port.postMessage({ type: 'leave' });
            window.addEventListener('pagehide', leave);
            return {
                shared: true,
                drawn: () => worker.port.postMessage({ type: 'drawn' }),
                leave,
            };
        } catch (e) {
            // no module workers here: the tab's own feed below
        }
    }
    const feed = new InstrumentFeed(name, (viewId, message) => onMessage({ ...message, name }));
    feed.add(1);
    window.addEventListener('pagehide', () => feed.remove(1));
    return { shared: false, drawn: () => feed.drawn(1), leave: () => feed.remove(1) };
}

// One instrument's feed: its event stream and its picture loop, for every view of it that
// one browser shows. Runs in the shared worker (one per browser) or, without one, in a tab.
//
// The picture loop asks for the next picture as soon as one comes, so the server's next
// cycle runs while the views draw; it hands that next one over only once every view has
// drawn the last (or after DrawnWait, so a hidden or stuck tab holds no one up), and asks
// for no further one before then: a slow browser gets fewer pictures, one held at most,
// and never a queue of old ones.

const DrawnWait = 2000; // ms a view may take to draw before the loop goes on without it
const RetryAfter = 1000; // ms before asking again after a failure

export class InstrumentFeed {
    // send(viewId, message) hands a message to one view.
    constructor(name, send) {
        this.name = name;
        this.send = send;
        this.views = new Set();
        this.waiting = new Set(); // views that have not drawn the last picture yet
        this.seq = 0;
        this.running = false;
        this.stopped = false;
        this.events = null;
        this.last = {}; // the latest event of each kind, for a view that comes later
        this.lastPicture = null;
        this.drawnTimer = null;
        this.wake = null;
        this.streamBroke = false;
    }

    base() {
        return '/api/i/' + encodeURIComponent(this.name);
    }

    add(viewId) {
        this.views.add(viewId);
        for (const [kind, data] of Object.entries(this.last))
            this.send(viewId, { type: 'event', kind, data });
        if (this.lastPicture)
            this.send(viewId, { type: 'picture', ...this.lastPicture });
        if (!this.events)
            this.openEvents();
        if (!this.running)
            this.loop();
    }

    remove(viewId) {
        this.views.delete(viewId);
        this.drawn(viewId);
        if (this.views.size === 0)
            this.stop();
    }

    empty() {
        return this.views.size === 0;
    }

    drawn(viewId) {
        this.waiting.delete(viewId);
        if (this.waiting.size === 0 && this.wake) {
            const wake = this.wake;
            this.wake = null;
            wake();
        }
    }

    stop() {
        this.stopped = true;
        if (this.events) {
            this.events.close();
            this.events = null;
        }
        if (this.wake) {
            const wake = this.wake;
            this.wake = null;
            wake();
        }
    }

    broadcast(message) {
        for (const viewId of this.views)
            this.send(viewId, message);
    }

    openEvents() {
        const events = new EventSource(this.base() + '/events');
        this.events = events;
        for (const kind of ['status', 'channels', 'reading']) {
            events.addEventListener(kind, (event) => {
                let data;
                try {
                    data = JSON.parse(event.data);
                } catch (e) {
                    return; // an event that is no JSON is left out
                }
                if (kind !== 'reading')
                    this.last[kind] = data;
                this.broadcast({ type: 'event', kind, data });
            });
        }
        events.addEventListener('error', () => {
            // EventSource tries again by itself while the server is there; a refusal (the
            // session gone) closes it for good, and the views are sent to the login.
            if (events.readyState === EventSource.CLOSED && this.events === events) {
                this.events = null;
                this.checkSession();
                setTimeout(() => {
                    if (!this.stopped && !this.events && !this.empty())
                        this.openEvents();
                }, RetryAfter);
            }
            this.streamBroke = true;
            this.broadcast({ type: 'stream', open: false });
        });
        events.addEventListener('open', () => {
            // Opened again after a break: the server may have restarted and numbers its
            // pictures from the start, so the next one is whichever it has.
            if (this.streamBroke)
                this.seq = 0;
            this.streamBroke = false;
            this.broadcast({ type: 'stream', open: true });
        });
    }

    async checkSession() {
        try {
            const answer = await fetch('/api/session', { credentials: 'same-origin' });
            if (answer.status === 401)
                this.broadcast({ type: 'login' });
        } catch (e) {
            // the server is away: the stream's retry finds it again
        }
    }

    pause(ms) {
        return new Promise((resolve) => setTimeout(resolve, ms));
    }

    // Until every view drew the last picture, or DrawnWait passed.
    untilDrawn() {
        if (this.waiting.size === 0 || this.stopped)
            return Promise.resolve();
        return new Promise((resolve) => {
            const timer = setTimeout(() => {
                this.wake = null;
                this.waiting.clear();
                resolve();
            }, DrawnWait);
            this.wake = () => {
                clearTimeout(timer);
                resolve();
            };
        });
    }

    async loop() {
        this.running = true;
        this.stopped = false;
        while (!this.stopped) {
            let answer;
            try {
                answer = await fetch(`${this.base()}/picture?after=${this.seq}`, {
                    credentials: 'same-origin',
                    cache: 'no-store',
                });
            } catch (e) {
                this.broadcast({ type: 'picture-failed', error: 'the server does not answer' });
                await this.pause(RetryAfter);
                continue;
            }
            if (answer.status === 401) {
                this.broadcast({ type: 'login' });
                break;
            }
            if (!answer.ok) {
                let error = `the server answered ${answer.status}`;
                let downSince = null;
                try {
                    const body = await answer.json();
                    if (typeof body.error === 'string')
                        error = body.error;
                    downSince = body.down_since || null;
                } catch (e) {
                    // no JSON: the status says it
                }
                this.broadcast({ type: 'picture-failed', error, downSince, status: answer.status });
                // A 503 comes after the server's own wait; anything else waits here.
                if (answer.status !== 503)
                    await this.pause(RetryAfter);
                continue;
            }
            const seq = Number(answer.headers.get('X-Picture-Seq'));
            const age = Number(answer.headers.get('X-Picture-Age-Ms'));
            let blob;
            try {
                blob = await answer.blob();
            } catch (e) {
                await this.pause(RetryAfter);
                continue;
            }
            // A server restarted counts from the start again: take its numbers as they come.
            this.seq = Number.isFinite(seq) ? seq : this.seq + 1;
            const picture = { blob, seq: this.seq, age, at: Date.now() };
            await this.untilDrawn();
            if (this.stopped)
                break;
            this.lastPicture = picture;
            this.waiting = new Set(this.views);
            this.broadcast({ type: 'picture', ...this.lastPicture });
        }
        this.running = false;
    }
}

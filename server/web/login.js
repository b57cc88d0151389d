// The login page itself is a plain form; this only says when the last try failed.
if (new URLSearchParams(window.location.search).get('failed') === '1')
    document.getElementById('failed').hidden = false;

// The shell's bridge in the page, installed before any script of the page runs: window.__ZORVANE__ with
// invoke, listen, convertFileSrc and moduleOrigin. The same file serves the window and the browser test
// mode; only the transport differs:
//  - in the window, messages go through WebKit's script message handler "zorvane" and come back through
//    window.__ZORVANE_RECEIVE__(line);
//  - in the test mode the injector sets globalThis.__ZORVANE_SHELL__ = {token} first, and messages go over a
//    WebSocket to the program that served the page.
// The lines are the headless program's: {"id","cmd","args"} or {"id","cmd","bytes"} out;
// {"id","ok"}, {"id","okBytes"}, {"id","err"} and {"event","payload"} in.
(() => {
  "use strict";
  if (window.__ZORVANE__) return;
  const config = globalThis.__ZORVANE_SHELL__;
  delete globalThis.__ZORVANE_SHELL__;
  const webkit = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.zorvane;
  const testMode = !!(config && typeof config.token === "string");
  // A plain browser runs the page without the shell; a test-mode frame that is not the served page
  // (about:blank) has no program to talk to.
  if (!webkit && (!testMode || location.protocol !== "http:")) return;

  const pending = new Map(); // request id -> {resolve, reject, onAnswer}
  const handlers = new Map(); // subscription id -> {event, handler}
  let lastId = 0;

  function toBase64(bytes) {
    let text = "";
    for (let i = 0; i < bytes.length; i += 0x8000) {
      text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    }
    return btoa(text);
  }

  function fromBase64(text) {
    const raw = atob(text);
    const out = new Uint8Array(raw.length);
    for (let i = 0; i < raw.length; i++) out[i] = raw.charCodeAt(i);
    return out.buffer;
  }

  function receive(line) {
    let msg;
    try {
      msg = JSON.parse(line);
    } catch {
      return;
    }
    if (msg === null || typeof msg !== "object") return;
    if (typeof msg.event === "string") {
      for (const sub of Array.from(handlers.values())) {
        if (sub.event !== msg.event) continue;
        try {
          sub.handler(msg.payload);
        } catch (e) {
          console.error(e);
        }
      }
      return;
    }
    const call = pending.get(msg.id);
    if (!call) return;
    pending.delete(msg.id);
    if ("err" in msg) call.reject(msg.err);
    else if ("okBytes" in msg) call.resolve(fromBase64(msg.okBytes));
    else {
      // Runs before any later line is read: a subscription is in place before its first event.
      if (call.onAnswer) call.onAnswer(msg.ok);
      call.resolve(msg.ok);
    }
  }

  let send;
  if (webkit) {
    Object.defineProperty(window, "__ZORVANE_RECEIVE__", { value: receive });
    send = (text) => webkit.postMessage(text);
  } else {
    const address = location.origin.replace(/^http/, "ws") + "/__zorvane/ipc?token=" + encodeURIComponent(config.token);
    const socket = new WebSocket(address);
    const waiting = [];
    let closed = false;
    socket.onopen = () => {
      for (const text of waiting.splice(0)) socket.send(text);
    };
    socket.onmessage = (e) => receive(e.data);
    socket.onclose = () => {
      closed = true;
      for (const [id, call] of Array.from(pending)) {
        pending.delete(id);
        call.reject("connexion au programme fermée");
      }
    };
    send = (text) => {
      if (closed) throw "connexion au programme fermée";
      if (socket.readyState === WebSocket.OPEN) socket.send(text);
      else waiting.push(text);
    };
  }

  function request(cmd, args, onAnswer) {
    return new Promise((resolve, reject) => {
      const id = ++lastId;
      let msg;
      if (args instanceof ArrayBuffer) msg = { id, cmd, bytes: toBase64(new Uint8Array(args)) };
      else if (ArrayBuffer.isView(args))
        msg = { id, cmd, bytes: toBase64(new Uint8Array(args.buffer, args.byteOffset, args.byteLength)) };
      else msg = args === undefined ? { id, cmd } : { id, cmd, args };
      pending.set(id, { resolve, reject, onAnswer });
      try {
        send(JSON.stringify(msg));
      } catch (e) {
        pending.delete(id);
        reject(e);
      }
    });
  }

  const base = location.origin + "/";
  const bridge = {
    invoke: (cmd, args) => request(cmd, args),
    listen: async (event, handler) => {
      let subscription;
      await request("plugin:event|listen", { event }, (id) => {
        subscription = id;
        handlers.set(id, { event, handler });
      });
      return () => {
        if (!handlers.delete(subscription)) return;
        request("plugin:event|unlisten", { event, id: subscription }).catch(() => undefined);
      };
    },
    // The path is one encoded component. Over HTTP the server decodes the address once before the asset
    // scope reads it, so there it is encoded twice: the scope gets what the window's scheme gets.
    convertFileSrc: webkit
      ? (path) => "asset://localhost/" + encodeURIComponent(path)
      : (path) => base + "__zorvane/asset/" + config.token + "/" + encodeURIComponent(encodeURIComponent(path)),
    moduleOrigin: webkit ? "zorvane-module://localhost" : base + "__zorvane/module",
  };
  Object.defineProperty(window, "__ZORVANE__", { value: Object.freeze(bridge), enumerable: false });
})();

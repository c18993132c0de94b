// window.__tapsmith: installed by the program into its page before the page's own scripts run,
// after Qt's qwebchannel.js. It talks to the program's web channel object "tapsmith": every
// call is sent with an id of its own and settled once by the program's `settled` signal; the
// program's `emitted` signal carries events to the listeners registered here.
//
// A plain script, not a module: the program builds it in and runs it as it stands.
(function () {
  "use strict";
  const pending = new Map();
  const listeners = new Map();
  let next = 0;
  const bridge = new Promise(function (resolve) {
    new QWebChannel(qt.webChannelTransport, function (channel) {
      const b = channel.objects.tapsmith;
      b.settled.connect(function (id, ok, json) {
        const call = pending.get(id);
        if (!call) return;
        pending.delete(id);
        let value;
        try {
          value = JSON.parse(json);
        } catch (e) {
          value = json;
        }
        (ok ? call.resolve : call.reject)(value);
      });
      b.emitted.connect(function (name, json) {
        const handlers = listeners.get(name);
        if (!handlers) return;
        let payload;
        try {
          payload = JSON.parse(json);
        } catch (e) {
          payload = null;
        }
        for (const handler of Array.from(handlers)) {
          try {
            handler({ event: name, payload: payload });
          } catch (e) {
            console.error(e);
          }
        }
      });
      resolve(b);
    });
  });
  function invoke(name, args) {
    return bridge.then(function (b) {
      return new Promise(function (resolve, reject) {
        const id = String(++next);
        pending.set(id, { resolve: resolve, reject: reject });
        b.invoke(
          String(name),
          JSON.stringify(args === undefined ? {} : args),
          id,
        );
      });
    });
  }
  function listen(event, handler) {
    let handlers = listeners.get(event);
    const first = !handlers;
    if (!handlers) {
      handlers = new Set();
      listeners.set(event, handlers);
    }
    handlers.add(handler);
    if (first) {
      invoke("event|listen", { event: event }).catch(function (error) {
        console.error(error);
      });
    }
    let active = true;
    const unlisten = function () {
      if (!active) return;
      active = false;
      handlers.delete(handler);
      if (handlers.size === 0 && listeners.get(event) === handlers) {
        listeners.delete(event);
        invoke("event|unlisten", { event: event }).catch(function () {});
      }
    };
    return unlisten;
  }
  Object.defineProperty(window, "__tapsmith", {
    value: Object.freeze({ invoke: invoke, listen: listen }),
    writable: false,
    configurable: false,
  });
})();

// The page's root component. For now a single card: the mascot, the title, what the stored
// configuration holds and the program's version.

import { useEffect, useState } from "react";
import { count_snippets, type Config } from "../config";
import { invoke } from "../host/client";

export const MASCOT_SRC = "/images/pico-kun.png";
export const TITLE = "タップスミス（ホットキー）";
/** Shown in place of the version until the program has told it. */
export const NO_VERSION = "\u2014";

export function App() {
  const [config, setConfig] = useState<Config | null>(null);
  const [version, setVersion] = useState(NO_VERSION);

  useEffect(() => {
    let mounted = true;
    // The loader never rejects: the program answers the default configuration instead.
    invoke("load_config").then(
      (loaded) => {
        if (mounted) setConfig(loaded);
      },
      () => {},
    );
    // The version comes from a chunk of its own, loaded only now; without an answer the
    // placeholder stays.
    import("../host/app")
      .then(({ get_version }) => get_version())
      .then(
        (answered) => {
          if (mounted) setVersion(answered);
        },
        () => {},
      );
    return () => {
      mounted = false;
    };
  }, []);

  return (
    <main className="app-frame">
      <header className="app-header">
        <img
          className="app-mascot"
          src={MASCOT_SRC}
          alt=""
          width={96}
          height={96}
          draggable={false}
        />
        <h1 className="app-title">{TITLE}</h1>
      </header>
      {config === null ? (
        <p className="app-loading">読み込み中…</p>
      ) : (
        <p className="app-summary">
          {config.tabs.length} 個のタブ、{count_snippets(config)} 件のスニペット
        </p>
      )}
      <p className="app-version">バージョン {version}</p>
    </main>
  );
}

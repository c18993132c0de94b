// The page's only way to the program: the object `window.__tapsmith` that the program
// installs before the page's scripts run. Every command and every framework operation the
// page uses goes through `invoke`, every native event through `listen`.

import type { Config } from "../config";

/** Stops listening; calling it again does nothing. */
export type Unlisten = () => void;

/** One event as the program delivers it to a listener. */
export interface TapsmithEvent<P = unknown> {
  event: string;
  payload: P;
}

/** What the program installs as `window.__tapsmith`. */
export interface TapsmithBridge {
  /**
   * Runs a program command or a framework operation ("facility|operation"). The promise
   * resolves with the parsed JSON reply (null for a command without result) and rejects
   * with the rejection's value: for a command's message, that string.
   */
  invoke(name: string, args: Record<string, unknown>): Promise<unknown>;
  /** Calls the handler with every event of that name until unlistened. */
  listen(event: string, handler: (event: TapsmithEvent) => void): Unlisten;
}

declare global {
  interface Window {
    __tapsmith?: TapsmithBridge;
  }
}

/** A filter of the file dialogs: a name and the extensions without dot ("*" for all). */
export interface FileFilter {
  name: string;
  extensions: string[];
}

/**
 * The reply of `load_config`: the stored configuration, and when config.json held something
 * that could not be read, the path of the copy of it that the program kept.
 */
export type LoadedConfig = Config & { damagedConfigCopy?: string };

/** The reply of `import_config`: the configuration read from the file and its notes. */
export interface ImportResult {
  config: Config;
  notes: string[];
}

/** The reply of `get_code_signature`: whether the program file carries a valid signature. */
export interface CodeSignature {
  status: "valid" | "invalid" | "unsigned" | "error";
  /** The signer's name. */
  publisher: string | null;
  /** The name of the signer certificate's issuer. */
  issuer: string | null;
  /** The end of the certificate's validity, as "2027/03/31". */
  expiresAt: string | null;
  /** The sentence the page shows as the status. */
  label: string;
}

/** The window's outer top-left corner, in physical pixels. */
export interface PhysicalPosition {
  x: number;
  y: number;
}

/** The window's outer size, in physical pixels. */
export interface PhysicalSize {
  width: number;
  height: number;
}

/** A newer version that the updater found. */
export interface UpdateOffer {
  version: string;
  notes: string | null;
  pub_date: string | null;
}

/** The commands and framework operations the page uses: their arguments and replies. */
export interface Commands {
  load_config: { args: undefined; reply: LoadedConfig };
  save_config: { args: { config: Config }; reply: string[] };
  test_hotkey: { args: { shortcut: string }; reply: null };
  hide_to_tray: { args: undefined; reply: null };
  set_input_enabled: { args: { enabled: boolean }; reply: null };
  export_config: { args: { path: string }; reply: null };
  import_config: { args: { path: string }; reply: ImportResult };
  "app|version": { args: undefined; reply: string };
  "window|minimize": { args: undefined; reply: null };
  "window|start_dragging": { args: undefined; reply: null };
  "window|internal_toggle_maximize": { args: undefined; reply: null };
  "dialog|open": {
    args: { title?: string; filters?: FileFilter[] };
    reply: string | null;
  };
  "dialog|save": {
    args: { title?: string; filters?: FileFilter[]; defaultPath?: string };
    reply: string | null;
  };
  "opener|open_url": { args: { url: string }; reply: null };
  get_code_signature: { args: undefined; reply: CodeSignature };
  show_code_signature_certificate: { args: undefined; reply: null };
  "window|show": { args: undefined; reply: null };
  "window|unminimize": { args: undefined; reply: null };
  "window|set_focus": { args: undefined; reply: null };
  "window|outer_position": { args: undefined; reply: PhysicalPosition };
  "window|outer_size": { args: undefined; reply: PhysicalSize };
  "window|set_min_size": {
    args: { width: number; height: number };
    reply: null;
  };
  "window|set_size": {
    args: { width: number; height: number; physical: boolean };
    reply: null;
  };
  "window|set_position": {
    args: { x: number; y: number; physical: boolean };
    reply: null;
  };
  "window|set_always_on_top": { args: { value: boolean }; reply: null };
  "updater|check": { args: undefined; reply: UpdateOffer | null };
  "updater|download_and_install": { args: undefined; reply: null };
  "process|restart": { args: undefined; reply: null };
}

export type CommandName = keyof Commands;
export type CommandArgs<N extends CommandName> = Commands[N]["args"];
export type CommandReply<N extends CommandName> = Commands[N]["reply"];

/** The events that the program sends to the page, with their payloads. */
export interface Events {
  "tapsmith://input-failed": string;
  "tapsmith://input-blocked": null;
}

function bridge(): TapsmithBridge {
  const installed = window.__tapsmith;
  if (installed === undefined) {
    throw new Error("window.__tapsmith is not installed");
  }
  return installed;
}

/**
 * Sends a command and resolves with its reply. A rejection keeps the program's value
 * unchanged (a command's message stays a string); a missing bridge rejects too, so callers
 * handle one failure path.
 */
export function invoke<N extends CommandName>(
  name: N,
  ...args: CommandArgs<N> extends undefined ? [] : [CommandArgs<N>]
): Promise<CommandReply<N>> {
  try {
    const reply = bridge().invoke(name, args[0] ?? {});
    return Promise.resolve(reply) as Promise<CommandReply<N>>;
  } catch (reason) {
    return Promise.reject(reason);
  }
}

/** Listens to a program event; the returned function stops it, once. */
export function listen<E extends keyof Events>(
  event: E,
  handler: (event: TapsmithEvent<Events[E]>) => void,
): Unlisten {
  const stop = bridge().listen(
    event,
    handler as (event: TapsmithEvent) => void,
  );
  let listening = true;
  return () => {
    if (listening) {
      listening = false;
      stop();
    }
  };
}

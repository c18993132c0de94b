// Opening web pages in the user's browser.

import { invoke } from "../host/client";
import { MAKER_SITE_URL } from "../site";

/** Opens the address with the system; failing that, in a new window of the webview. */
export function open_external(url: string): void {
  invoke("opener|open_url", { url }).catch(() => {
    window.open(url, "_blank", "noopener,noreferrer");
  });
}

/** The maker's site, from the mascot button: the system's opener only. */
export function open_maker_site(): void {
  invoke("opener|open_url", { url: MAKER_SITE_URL }).catch(() => {});
}

// The page's local storage. A storage that cannot be read counts as empty and a refused
// write is reported, not thrown: neither stops the page.

/** Once the user has agreed to the terms, this key holds the version agreed to. */
export const TERMS_CONSENT_KEY = "larkmere-tapsmith-terms-consent";
/** "1" under this key: the first-run guide is not to show again. */
export const GUIDE_DONE_KEY = "larkmere-tapsmith-taskbar-guide-v2-done";

export function read_item(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

/** Stores the value; false when the storage refused it. */
export function write_item(key: string, value: string): boolean {
  try {
    window.localStorage.setItem(key, value);
    return true;
  } catch {
    return false;
  }
}

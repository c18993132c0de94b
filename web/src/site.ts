// The maker's web site. Its root page is opened from the title bar; the terms of use and the
// privacy policy lie on it too.

export const MAKER_SITE_URL = "https://larkmere.example/";

/** The address of a page of the maker's site, given its path ("/terms"). */
export function maker_page(path: string): string {
  return new URL(path, MAKER_SITE_URL).href;
}

export const TERMS_URL = maker_page("/terms");
export const PRIVACY_URL = maker_page("/privacy");

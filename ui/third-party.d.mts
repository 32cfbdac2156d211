// Types of third-party.mjs, which runs under plain Node at build time.
export interface ThirdPartyPackage {
  name: string;
  version: string;
  license: string;
  text: string;
}
export function bundledPackages(uiDir: string): ThirdPartyPackage[];
export function packageOfModule(id: string): string | null;
export function debianCopyright(own: string, packages: ThirdPartyPackage[]): string;

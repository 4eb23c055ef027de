// DigiKey product documents for the stand-in, built from a few readable fields.
import { closedPort, http } from './harness.mjs';

/** One product in the shape of a v4 keyword-search answer; leave a field out to leave the member out. */
export function product(p) {
  const doc = {
    ManufacturerProductNumber: p.mpn,
    Manufacturer: { Id: 296, Name: p.manufacturer },
    Description: { ProductDescription: p.description, DetailedDescription: p.description },
    Category: { CategoryId: 699, Name: p.category, ChildCategories: [] },
    QuantityAvailable: p.stock ?? 0,
    ProductStatus: { Id: 0, Status: p.status },
    Classifications: { RohsStatus: p.rohs },
    Parameters: Object.entries(p.parameters ?? {}).map(([name, value], i) => ({
      ParameterId: 2000 + i, ParameterText: name, ParameterType: 'String', ValueId: String(i), ValueText: value,
    })),
    ProductVariations: [{
      DigiKeyProductNumber: p.digikeyPn,
      PackageType: { Id: 1, Name: 'Cut Tape (CT)' },
      StandardPricing: (p.tiers ?? []).map(([qty, price]) => ({
        BreakQuantity: qty, UnitPrice: price, TotalPrice: qty * price,
      })),
      MinimumOrderQuantity: p.minOrder ?? 1,
    }],
  };
  if (p.leadWeeks !== undefined) doc.ManufacturerLeadWeeks = p.leadWeeks;
  if (p.unitPrice !== undefined) doc.UnitPrice = p.unitPrice;
  if (p.productUrl !== undefined) doc.ProductUrl = p.productUrl;
  if (p.datasheetUrl !== undefined) doc.DatasheetUrl = p.datasheetUrl;
  if (p.photoUrl !== undefined) doc.PhotoUrl = p.photoUrl;
  for (const key of Object.keys(doc)) if (doc[key] === undefined) delete doc[key];
  return doc;
}

/**
 * Gives the stand-in of `stack` three parts for the page's keyboard, tooltip and screen-reader tests: the first with a
 * photo that loads (the app's own icon), both links and many attributes; the second without a DigiKey part number and
 * with a photo whose host refuses; the third with a RoHS text of unknown status.
 */
export async function loadAccessibilityProducts(stack) {
  const photoUrl = `${stack.app.origin}/favicon.svg`;
  const brokenPhotoUrl = `http://127.0.0.1:${await closedPort()}/broken.jpg`;
  const products = [
    product({
      mpn: 'TPS7A2033PDBVR', digikeyPn: '296-TPS7A2033PDBVRCT-ND', manufacturer: 'Texas Instruments',
      description: 'IC REG LINEAR 3.3V 300MA SOT23-5', category: 'LDO Regulators', stock: 23150,
      leadWeeks: '6', unitPrice: 0.41, rohs: 'ROHS3 Compliant', status: 'Active',
      tiers: [[1, 0.41], [10, 0.362], [25, 0.3348], [100, 0.2864]],
      parameters: {
        'Output Configuration': 'Positive', 'Voltage - Input (Max)': '6V', 'Current - Output': '300mA',
        'Operating Temperature': '-40°C ~ 125°C (TJ)', 'Package / Case': 'SOT-23-5',
      },
      productUrl: 'https://www.digikey.com/en/products/detail/texas-instruments/TPS7A2033PDBVR/1',
      datasheetUrl: 'https://www.ti.com/lit/ds/symlink/tps7a20.pdf',
      photoUrl,
    }),
    product({
      mpn: 'MIC5205-3.3YM5', manufacturer: 'Microchip Technology', description: 'IC REG LINEAR 3.3V 150MA SOT23-5',
      category: 'LDO Regulators', stock: 0, rohs: 'RoHS non-compliant', status: 'Obsolete',
      productUrl: 'https://www.digikey.com/en/products/detail/microchip-technology/MIC5205-3.3YM5/2',
      photoUrl: brokenPhotoUrl,
    }),
    product({
      mpn: 'LM1117-3.3', digikeyPn: 'LM1117-3.3-ND', manufacturer: 'Texas Instruments',
      description: 'IC REG LINEAR 3.3V 800MA SOT223', category: 'LDO Regulators', stock: 640, rohs: 'Unknown',
      status: 'Not Recommended for New Designs',
    }),
  ];
  await http('POST', `${stack.standin.origin}/__standin/products`, { products });
}

// DigiKey product documents for the stand-in, built from a few readable fields.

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

// The one table from archive type to lister.
#include "browser/kestrel_doc.h"

CKestrelDoc::Lister CKestrelDoc::ListerFor(int type) {
  switch (type) {
    case kTypeZip:
    case kTypeJar: return &CKestrelDoc::ListZip;
    case kTypeRar: return &CKestrelDoc::ListRar;
    case kTypeCab: return &CKestrelDoc::ListCab;
    case kTypeTar: return &CKestrelDoc::ListTar;
    case kTypeLzh: return &CKestrelDoc::ListLzh;
    case kTypeTgz: return &CKestrelDoc::ListTgz;
    case kTypeBz2: return &CKestrelDoc::ListBz2;
    case kType7z: return &CKestrelDoc::List7z;
    case kTypeAlz: return &CKestrelDoc::ListAlz;
    case kTypeTarZ: return &CKestrelDoc::ListTarZ;
    case kTypeZoo: return &CKestrelDoc::ListZoo;
    case kTypeArj: return &CKestrelDoc::ListArj;
    case kTypeRpm: return &CKestrelDoc::ListRpm;
    case kTypeIso:
    case kTypeNrg:
    case kTypeLcd: return &CKestrelDoc::ListIsoImage;
    default: return nullptr;  // gz and .Z have no table: their single row is made when shown
  }
}
